/*
 * Computes convolutions as a product of an input matrix, one row per output pixel, and a weight
 * matrix, one row per output channel. Loading the weights also settles how the product runs: it
 * either packs them into panels or picks a row kernel, and Run follows that choice. Setup sizes
 * the column buffer and asks the store for scratch, so both loading and Setup must come before
 * Run. Run then feeds the kernel the input itself or rows gathered group by group. RowLength ties
 * these steps together, since weights, columns and kernels must agree on the same row stride.
 */
#include "ferrolin/op/conv2d/conv2d_gemm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ferrolin/core/diag.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"
#include "ferrolin/op/gemm/weight_layout.h"
#include "ferrolin/op/mat_mul.h"

namespace ferrolin {

std::int32_t Conv2DGemmFloatC::RowLength() const {
  return m_convParam.kernelH * m_convParam.kernelW * GroupIn();
}

// Pads the row to a whole number of 4-float lanes: a 3x3 kernel over 3 input channels has 27
// values, and (27 + 3) / 4 * 4 gives 28. The extra positions hold zeros in both matrices, so they
// add nothing to the product.
std::int32_t Conv2DIm2ColFloatModeX86::RowLength() const {
  return (Conv2DGemmFloatC::RowLength() + 3) / 4 * 4;
}

Status Conv2DGemmFloatModeC::LoadWeights(WeightView cursor, MemStore& store) {
  // The virtual call gives the stored row stride, which a subclass may pad, while the qualified
  // call below gives the unpadded count found in the weight data.
  const std::int32_t k = RowLength();
  const std::int32_t taps = Conv2DGemmFloatC::RowLength();
  const std::int32_t n = m_convParam.channelOut;
  Blob values;
  const Status status = ReadWeights(cursor, store, &values);
  if (status != kOk) return status;
  // Zeroed memory matters here: the loop below writes only `taps` values per row, and the tail up
  // to `k` has to stay 0.
  if (m_weight->AllocateZero(n, 1, 1, k, desc_.weightType, desc_.weightFl, 4, 1) != kOk ||
      m_weight->Data() == nullptr) {
    return kMemoryMissing;
  }
  const auto* src = static_cast<const float*>(values.Data());
  auto* w = static_cast<float*>(m_weight->Data());
  for (std::int32_t row = 0; row < n; ++row) {
    // Source rows are dense and destination rows padded. With 27 taps and k = 28, row 2 is read
    // from offset 54 and written at 56.
    std::memcpy(w + static_cast<std::int64_t>(row) * k, src + static_cast<std::int64_t>(row) * taps,
                static_cast<size_t>(taps) * 4);
  }
  return kOk;
}

Status Conv2DGemmFloatModeC::LoadBias(WeightView cursor, MemStore& store) {
  return ReadBias(cursor, store, IntegerWeights());
}

Conv2DGemmFloatModeX86::Conv2DGemmFloatModeX86(const Conv2DParam& param,
                                               const ConvLayerDesc& desc)
    : Conv2DGemmFloatModeC(param, desc) {
  // Placeholder that only reports an error, in place until LoadWeights picks a kernel. It stays
  // when the weights are packed, because Run then goes through RunPanelGemm and does not use
  // `kernel_`.
  kernel_ = [](const float*, float*, const float*, const float*, std::int32_t, std::int32_t,
               std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               std::int32_t) { Diag(kDiagError, " NOT_IMPLEMENTED"); };
}

Conv2DGemmFloatModeX86::~Conv2DGemmFloatModeX86() = default;

Status Conv2DGemmFloatModeX86::LoadWeights(WeightView cursor, MemStore& store) {
  const Status status = Conv2DGemmFloatModeC::LoadWeights(cursor, store);
  if (status != kOk) return status;
  auto* w = static_cast<float*>(m_weight->Data());
  // Runs before packing and kernel choice, so both the panel and the row kernels see the same
  // adjusted values.
  truncate_to_7_decimals(w, m_weight->Count());
  const std::int32_t k = RowLength();
  const std::int32_t n = GroupOut();
  // The test is on outputs per group, not on the total, because each group is multiplied on its
  // own.
  if (CpuHasAvxFma() && n % 4 == 0) {
    // Packing rearranges the rows into the blob they came from, so it reads from a copy; otherwise
    // it could overwrite rows it has yet to read.
    Blob copy;
    if (copy.ReshapeLike(*m_weight, false) != kOk || copy.Data() == nullptr) {
      return kMemoryMissing;
    }
    std::memcpy(copy.Data(), w, static_cast<size_t>(m_weight->ByteSize()));
    const auto* src = static_cast<const float*>(copy.Data());
    const std::int64_t block = static_cast<std::int64_t>(n) * k;
    // Each group is packed separately and keeps its n * k slot, which is where Run looks for it.
    // With n = 8 and k = 36, group 1 starts at 288.
    for (std::int32_t g = 0; g < m_convParam.group; ++g) {
      pack_weight_panels_float(w + g * block, src + g * block, 16, n, k, 1);
    }
    packed_ = true;
    kernel_name_ = "gemm_float_avx_dispatch";
    return kOk;
  }
  struct Choice {
    bool fits;
    GemmFn fn;
    const char* name;
  };
  const bool k4 = k % 4 == 0;
  // The first fitting entry wins, and the last one fits everything, so a kernel is always chosen.
  // For example, n = 8 with k = 28 takes the n4 kernel, while n = 6, or a k of 27, falls through
  // to the generic one.
  const Choice choices[] = {
      {k4 && n % 4 == 0, &inner_product_n4_sse, "inner_product_n4_sse"},
      {k4 && n == 3, &inner_product_n3_sse, "inner_product_n3_sse"},
      {k4 && n == 2, &inner_product_n2_sse, "inner_product_n2_sse"},
      {k4 && n == 1, &inner_product_n1_sse, "inner_product_n1_sse"},
      {true, &inner_product_generic, "inner_product_generic"},
  };
  for (const Choice& c : choices) {
    if (!c.fits) continue;
    kernel_ = AsGemmKernel(c.fn);
    kernel_name_ = c.name;
    break;
  }
  return kOk;
}

Status Conv2DGemmFloatModeX86::LoadBias(WeightView cursor, MemStore& store) {
  const Status status = Conv2DGemmFloatModeC::LoadBias(cursor, store);
  if (status != kOk) return status;
  truncate_to_7_decimals(static_cast<float*>(m_bias->Data()), m_bias->Count());
  return kOk;
}

Status Conv2DGemmFloatModeX86::Setup(const StoreHolder& store) {
  // The base call comes first because the column shape below is taken from the output's height and
  // width.
  const Status status = Conv2D::Setup(store);
  if (status != kOk) return status;
  if (!UsesColumns()) return kOk;
  // With groups, each output pixel needs room for its column row and for one group's results. A
  // 10x10 output with k = 36 and n = 8 takes 100 * 44 = 4400 floats, the results starting at 3600.
  const std::int32_t extra = m_convParam.group > 1 ? GroupOut() : 0;
  columns_.Reshape(1, m_top->Height(), m_top->Width(), RowLength() + extra, desc_.inputType,
                   desc_.inputFl, 4, 0);
  store->RequestScratch(columns_.ByteSize());
  return kOk;
}

// Writes one row per output pixel, in row-major order, holding the values of one group that the
// kernel window covers. The order inside a row, by kernel row, then column, then channel, has to
// match that of the weight rows.
void Conv2DGemmFloatModeX86::BuildColumns(const float* image, std::int32_t group,
                                          float* columns) const {
  const Conv2DParam& p = m_convParam;
  const std::int32_t h = m_bottom->Height();
  const std::int32_t w = m_bottom->Width();
  const std::int32_t c = m_bottom->Channel();
  const std::int32_t cg = GroupIn();
  const std::int32_t r = RowLength();
  const std::int32_t oh = m_top->Height();
  const std::int32_t ow = m_top->Width();
  // Pixels interleave the channels of all groups, so the group only shifts the start; steps
  // between pixels still use the full channel count `c`.
  const float* base = image + static_cast<std::int64_t>(group) * cg;
  float* out = columns;
  for (std::int32_t oy = 0; oy < oh; ++oy) {
    for (std::int32_t ox = 0; ox < ow; ++ox) {
      float* row = out;
      // The window origin may be negative: with padLeft = 1, output column 0 starts at input
      // column -1.
      const std::int32_t iy0 = oy * p.strideH - p.padTop;
      const std::int32_t ix0 = ox * p.strideW - p.padLeft;
      for (std::int32_t ky = 0; ky < p.kernelH; ++ky) {
        const std::int32_t iy = iy0 + ky * p.dilationH;
        for (std::int32_t kx = 0; kx < p.kernelW; ++kx) {
          const std::int32_t ix = ix0 + kx * p.dilationW;
          if (iy >= 0 && iy < h && ix >= 0 && ix < w) {
            std::memcpy(row, base + (static_cast<std::int64_t>(iy) * w + ix) * c,
                        static_cast<size_t>(cg) * 4);
          } else {
            // Taps in the padding still take up their place in the row, as zeros, to keep later
            // taps lined up with their weights.
            std::fill(row, row + cg, 0.0f);
          }
          row += cg;
        }
      }
      // Clears the alignment tail on every build, since the scratch is shared and may hold old
      // data. A leftover NaN or infinity would turn the product into NaN even against a zero
      // weight.
      std::fill(row, out + r, 0.0f);
      out += r;
    }
  }
}

Status Conv2DGemmFloatModeX86::Run() {
  if (m_bottom == nullptr || m_bottom->Data() == nullptr || m_top->Data() == nullptr) {
    return kMemoryMissing;
  }
  const Conv2DParam& p = m_convParam;
  const auto* in = static_cast<const float*>(m_bottom->Data());
  auto* out = static_cast<float*>(m_top->Data());
  const auto* w = static_cast<const float*>(m_weight->Data());
  const auto* bias = static_cast<const float*>(m_bias->Data());
  const std::int32_t images = m_top->Num();
  const std::int32_t m = m_top->Height() * m_top->Width();
  const std::int32_t k = RowLength();
  const std::int32_t n = GroupOut();
  const std::int32_t cout = p.channelOut;
  if (!UsesColumns()) {
    // Every pixel of every image is one row of the left matrix.
    if (packed_) {
      RunPanelGemm(in, out, w, bias, p.relu, images * m, k, cout, net_);
    } else {
      RunConvGemm(kernel_, in, out, w, bias, outputShift, p.relu, images * m, k, cout, 0, 0, 0,
                  net_);
    }
  } else {
    if (columns_.Data() == nullptr) return kMemoryMissing;
    auto* cols = static_cast<float*>(columns_.Data());
    // The group's results sit right behind the m column rows, in the extra space reserved by
    // Setup.
    float* group_out = cols + static_cast<std::int64_t>(m) * k;
    const std::int64_t in_image = static_cast<std::int64_t>(m_bottom->Height()) *
                                  m_bottom->Width() * m_bottom->Channel();
    for (std::int32_t img = 0; img < images; ++img) {
      float* out_image = out + static_cast<std::int64_t>(img) * m * cout;
      for (std::int32_t g = 0; g < p.group; ++g) {
        BuildColumns(in + img * in_image, g, cols);
        // A single group can write straight to the output. With several, the product yields dense
        // rows of n values while an output pixel is cout wide, so the results go through the
        // buffer first.
        float* dst = p.group == 1 ? out_image : group_out;
        const float* group_w = w + static_cast<std::int64_t>(g) * n * k;
        if (packed_) {
          RunPanelGemm(cols, dst, group_w, bias + g * n, p.relu, m, k, n, net_);
        } else {
          RunConvGemm(kernel_, cols, dst, group_w, bias + g * n, outputShift, p.relu, m, k, n, 0,
                      0, 0, net_);
        }
        if (p.group == 1) continue;
        for (std::int32_t row = 0; row < m; ++row) {
          // Spreads the group's channels into their place in each pixel. With n = 8 and cout = 16,
          // row 2 of group 1 moves from offset 16 to 2 * 16 + 8 = 40.
          std::memcpy(out_image + static_cast<std::int64_t>(row) * cout + g * n,
                      group_out + static_cast<std::int64_t>(row) * n, static_cast<size_t>(n) * 4);
        }
      }
    }
  }
  // Done once after all images and groups, because the call covers the whole output blob.
  if (IntegerWeights()) RescaleIntegerOutput(out, m_top->Count(), outputShift);
  return kOk;
}

}  // namespace ferrolin
