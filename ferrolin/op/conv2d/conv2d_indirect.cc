/*
 * Runs convolutions through a table of input addresses, so that no window is ever copied. Loading
 * picks the micro-kernel first, because its block width decides how the weights are packed. Each
 * Run checks that the address table still matches the input and output, rebuilds it if not, and
 * then works through every image in tiles of 6 output pixels. The tiles share the table, weights
 * and bias read-only and write separate output pixels, which lets the full ones run in parallel.
 * The x86 class supplies the kernels and adjusts weights, bias and integer-weight results around
 * the base steps.
 */
#include "ferrolin/op/conv2d/conv2d_indirect.h"

#include <algorithm>
#include <cstring>

#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/op/conv2d/indirect_kernels_avx512.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/weight_layout.h"

namespace ferrolin {
namespace {

// Output pixels per tile. The table layout, the tile offsets in RunTile and the 6-row
// micro-kernels all depend on this one value.
constexpr std::int64_t kTile = 6;

// Rounds a non-negative `v` up to a multiple of `to`: 100 with 6 gives 105 / 6 * 6 = 102, and 102
// stays 102.
std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

// Adapts RunTile to the thread pool for one image. It holds only a reference, so the operator must
// outlive the loop.
class ThreadBodyFloat : public ThreadLoopBody {
 public:
  ThreadBodyFloat(const Conv2DIndirectFloat& op, std::int32_t image) : op_(op), image_(image) {}
  void operator()(const Range& tiles) const override {
    for (std::int32_t t = tiles.start; t < tiles.end; ++t) op_.RunTile(image_, t);
  }

 private:
  const Conv2DIndirectFloat& op_;
  std::int32_t image_;
};

}  // namespace

Conv2DIndirectFloat::Conv2DIndirectFloat(const Conv2DParam& param, const ConvLayerDesc& desc)
    : Conv2D(param, desc) {}

Conv2DIndirectFloat::~Conv2DIndirectFloat() {
  AlignedFree(indirection_);
  AlignedFree(zero_);
}

Status Conv2DIndirectFloat::LoadWeights(WeightView cursor, MemStore& store) {
  // Must come first: it sets `tile_cols_`, which the row count and the packing below use.
  SetupMicroKernel();
  Blob values;
  const Status status = ReadWeights(cursor, store, &values);
  const std::int64_t ng = GroupOut();
  const std::int64_t k = static_cast<std::int64_t>(m_convParam.kernelH) * m_convParam.kernelW *
                         GroupIn();
  // Each group is padded to whole blocks by itself, so no block mixes two groups. With 20 outputs
  // per group, blocks of 8 and 2 groups this gives 24 * 2 = 48 rows.
  const std::int64_t rows = RoundUp(ng, tile_cols_) * m_convParam.group;
  // Keeps the blob's size in bytes, at 4 per float, within a 32-bit int, and so makes the
  // narrowing casts below lossless.
  if (rows * k > INT32_MAX / 4) return kSizeMismatch;
  if (m_weight->AllocateZero(static_cast<int>(rows), 1, 1, static_cast<int>(k), 4,
                             desc_.weightFl, 4, 1) != kOk ||
      m_weight->Data() == nullptr) {
    return kMemoryMissing;
  }
  AlignedFree(zero_);
  // Holds a full pixel of channelIn floats, not just one group's share: the micro-kernel gets a
  // channel offset of g * cg and no hint as to which entries are padding, so the offset has to be
  // valid here too.
  zero_ = static_cast<float*>(
      AlignedAlloc(static_cast<size_t>(m_convParam.channelIn) * sizeof(float)));
  if (zero_ == nullptr) return kMemoryMissing;
  std::fill(zero_, zero_ + m_convParam.channelIn, 0.0f);
  // The result of reading the weights is checked here, before `values` is used for packing.
  if (status != kOk) return status;
  pack_indirect_weights_float(static_cast<std::uint64_t>(m_convParam.group),
                              static_cast<std::uint64_t>(ng),
                              static_cast<std::uint64_t>(m_convParam.kernelH) * m_convParam.kernelW,
                              static_cast<std::uint64_t>(GroupIn()),
                              static_cast<std::uint64_t>(tile_cols_),
                              static_cast<const float*>(values.Data()),
                              static_cast<float*>(m_weight->Data()));
  return kOk;
}

// Makes the address table fit the current tensors, reusing it when nothing has changed. New values
// in the same input buffer need no rebuild, since the table stores addresses and not data.
Status Conv2DIndirectFloat::EnsureIndirection() {
  const Conv2DParam& p = m_convParam;
  const std::int32_t n = m_bottom->Num(), h = m_bottom->Height(), w = m_bottom->Width();
  const std::int32_t c = m_bottom->Channel();
  const std::int32_t oh = m_top->Height(), ow = m_top->Width();
  rebuilt_ = false;
  // The entries are addresses inside the input: a moved or reshaped input
  // needs new ones as much as a new output size does.
  if (indirection_ != nullptr && cached_input_ == m_bottom->Data() && cached_n_ == n &&
      cached_h_ == h && cached_w_ == w && cached_c_ == c && cached_out_h_ == oh &&
      cached_out_w_ == ow) {
    return kOk;
  }
  AlignedFree(indirection_);
  // Cleared at once, so that a failed allocation leaves neither a dangling pointer nor a table
  // that a later call could take for valid.
  indirection_ = nullptr;
  const std::int64_t ks = static_cast<std::int64_t>(p.kernelH) * p.kernelW;
  // The last tile gets a full set of entries even when it is partly used. A 3x3 kernel with a
  // 10x10 output needs 9 * 102 = 918 pointers per image.
  const std::int64_t per_image = ks * RoundUp(static_cast<std::int64_t>(oh) * ow, kTile);
  indirection_ = static_cast<const float**>(
      AlignedAlloc(static_cast<size_t>(per_image * n) * sizeof(const float*)));
  if (indirection_ == nullptr) return kMemoryMissing;
  const auto* input = static_cast<const float*>(m_bottom->Data());
  const std::int64_t image = static_cast<std::int64_t>(h) * w * c;
  for (std::int32_t i = 0; i < n; ++i) {
    // Every image has its own section, because its pixels lie at other addresses. The pixel stride
    // is passed in bytes, hence c * 4.
    init_indirection_buffer(indirection_ + i * per_image, input + i * image, zero_,
                            static_cast<std::uint64_t>(h), static_cast<std::uint64_t>(w),
                            static_cast<std::uint64_t>(c) * 4, static_cast<std::uint64_t>(oh),
                            static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(p.kernelH),
                            static_cast<std::uint64_t>(p.kernelW),
                            static_cast<std::uint64_t>(p.strideH),
                            static_cast<std::uint64_t>(p.strideW),
                            static_cast<std::uint64_t>(p.dilationH),
                            static_cast<std::uint64_t>(p.dilationW),
                            static_cast<std::uint64_t>(p.padTop),
                            static_cast<std::uint64_t>(p.padLeft), kTile);
  }
  // The key is stored only once the table is complete, so an early return cannot mark it as
  // current.
  cached_input_ = m_bottom->Data();
  cached_n_ = n, cached_h_ = h, cached_w_ = w, cached_c_ = c;
  cached_out_h_ = oh, cached_out_w_ = ow;
  rebuilt_ = true;
  return kOk;
}

// Computes up to 6 neighbouring output pixels for all output channels. It changes no member, only
// the output range of its own tile, so different tiles can run at the same time.
void Conv2DIndirectFloat::RunTile(std::int32_t image, std::int64_t tile) const {
  const Conv2DParam& p = m_convParam;
  const std::int64_t ks = static_cast<std::int64_t>(p.kernelH) * p.kernelW;
  const std::int64_t s = static_cast<std::int64_t>(m_top->Height()) * m_top->Width();
  const std::int64_t per_image = ks * RoundUp(s, kTile);
  const std::int64_t ng = GroupOut();
  const std::int64_t cg = GroupIn();
  const std::int64_t k = ks * cg;
  const std::int64_t cout = p.channelOut;
  const std::int64_t p0 = tile * kTile;
  // Short only for the last tile: with 100 pixels, tile 16 starts at 96 and covers 4.
  const std::int64_t mr = std::min<std::int64_t>(s - p0, kTile);
  const auto* w = static_cast<const float*>(m_weight->Data());
  const auto* bias = static_cast<const float*>(m_bias->Data());
  float* out = static_cast<float*>(m_top->Data()) + (image * s + p0) * cout;
  const float* const* entries = indirection_ + image * per_image + p0 * ks;
  // Has to use the same rounding as LoadWeights, or groups after the first would read the wrong
  // weights.
  const std::int64_t group_rows = RoundUp(ng, tile_cols_);
  for (std::int64_t g = 0; g < p.group; ++g) {
    for (std::int64_t oc = 0; oc < ng; oc += tile_cols_) {
      // With ng = 20 and blocks of 8, the calls start at channels 0, 8 and 16 and produce 8, 8 and
      // 4 outputs. Results go directly to their final channels, with `cout` as the step from pixel
      // to pixel, so groups need no merging afterwards.
      micro_kernel_(mr, std::min<std::int64_t>(ng - oc, tile_cols_), cg, ks * kTile, entries,
                    w + (g * group_rows + oc) * k, out + g * ng + oc, bias + g * ng + oc, cout,
                    tile_cols_, relu_, g * cg);
    }
  }
}

void Conv2DIndirectFloat::forward_indirect_conv2d_float() {
  // Set before any tile starts, since RunTile reads it on the worker threads.
  relu_ = m_convParam.relu;
  const std::int64_t s = static_cast<std::int64_t>(m_top->Height()) * m_top->Width();
  // 100 pixels give 16 full tiles, and the remaining 4 form tile 16. An output under 6 pixels has
  // no full tile and skips the pool.
  const std::int64_t full = s / kTile;
  for (std::int32_t i = 0; i < m_top->Num(); ++i) {
    ThreadBodyFloat body(*this, i);
    if (full > 0) parallel_for_default(net_, body, Range(0, static_cast<std::int32_t>(full)));
    if (full * kTile < s) RunTile(i, full);
  }
}

Status Conv2DIndirectFloat::Run() {
  if (m_bottom == nullptr || m_bottom->Data() == nullptr || m_top->Data() == nullptr ||
      zero_ == nullptr) {
    return kMemoryMissing;
  }
  // Checked on every run, because the input may have moved or changed shape since the last one.
  const Status status = EnsureIndirection();
  if (status != kOk) return status;
  forward_indirect_conv2d_float();
  return kOk;
}

// Chooses block width and kernel as a pair: the weights are packed for exactly this width, so
// changing one later without repacking would break the layout.
void Conv2DIndirectFloatModeX86::SetupMicroKernel() {
  tile_rows_ = 6;
  tile_cols_ = 8;
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx512()) {
    // The narrowest of 16, 32 and 64 channels that holds a group's outputs
    // (64 beyond): 24 accumulators at 64, and little padding below.
    const std::int64_t ng = GroupOut();
    // For example, 20 outputs per group take the 32-wide kernel with 12 padding rows, and 100 take
    // two blocks of 64.
    if (ng <= 16) {
      tile_cols_ = 16;
      micro_kernel_ = &indirect_gemm_6x16_float_avx512;
    } else if (ng <= 32) {
      tile_cols_ = 32;
      micro_kernel_ = &indirect_gemm_6x32_float_avx512;
    } else {
      tile_cols_ = 64;
      micro_kernel_ = &indirect_gemm_6x64_float_avx512;
    }
    return;
  }
  micro_kernel_ = CpuHasAvxFma() ? &indirect_gemm_6x8_float_avx
                                 : &indirect_gemm_6x8_float_reference;
#else
  micro_kernel_ = &indirect_gemm_6x8_float_reference;
#endif
}

Status Conv2DIndirectFloatModeX86::LoadWeights(WeightView cursor, MemStore& store) {
  const Status status = Conv2DIndirectFloat::LoadWeights(cursor, store);
  if (status != kOk) return status;
  // Works on the packed blob, so the count includes the zero rows that fill up the last block of
  // each group.
  truncate_to_7_decimals(static_cast<float*>(m_weight->Data()), m_weight->Count());
  return kOk;
}

Status Conv2DIndirectFloatModeX86::LoadBias(WeightView cursor, MemStore& store) {
  const Status status = ReadBias(cursor, store, IntegerWeights());
  if (status != kOk) return status;
  // Only bias stored as float is adjusted; bias that goes with integer weights is kept exactly as
  // ReadBias delivers it.
  if (!IntegerWeights()) {
    truncate_to_7_decimals(static_cast<float*>(m_bias->Data()), m_bias->Count());
  }
  return kOk;
}

Status Conv2DIndirectFloatModeX86::Run() {
  const Status status = Conv2DIndirectFloat::Run();
  if (status != kOk) return status;
  // Follows the complete base run, as the rescaling covers the whole output blob in one call.
  if (IntegerWeights()) {
    RescaleIntegerOutput(static_cast<float*>(m_top->Data()), m_top->Count(), outputShift);
  }
  return kOk;
}

}  // namespace ferrolin
