/*
 * Holds what the convolution modes share: binding the input, decoding weights and bias to floats,
 * sizing the output and moving results between fraction lengths. Init runs first and either adopts
 * the blobs another operator registered under the layer's name or creates and loads its own
 * through the virtual LoadWeights and LoadBias. Setup then shapes the output from the bound input
 * and registers it in the store. Integer weights stay integer-valued floats, so bias and output
 * must be scaled to match them.
 */
#include "ferrolin/op/conv2d/conv2d.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"

namespace ferrolin {

std::int32_t ConvOutputSize(std::int32_t in, std::int32_t pad_a, std::int32_t pad_b,
                            std::int32_t kernel, std::int32_t dilation, std::int32_t stride) {
  if (stride <= 0 || dilation <= 0 || kernel <= 0) return 0;
  // Widened to 64 bits before adding, so large pads or dilations cannot overflow. For in = 5, pads
  // 1 and 1, kernel 3, dilation 1 and stride 2, span is 5 + 2 - 2 - 1 = 4 and the result is 4 / 2
  // + 1 = 3.
  const std::int64_t span = static_cast<std::int64_t>(in) + pad_a + pad_b -
                            static_cast<std::int64_t>(kernel - 1) * dilation - 1;
  // Must come before the division, which truncates toward zero: a span of -1 with stride 2 would
  // otherwise give one output position.
  if (span < 0) return 0;
  return static_cast<std::int32_t>(span / stride + 1);
}

void RescaleIntegerOutput(float* data, std::int64_t count, std::int32_t shift) {
  const float scale = std::ldexp(1.0f, shift);
  // For shift = -3 the scale is 0.125 and the offset 0.25, so 9 becomes 9.25 * 0.125 = 1.15625.
  const float offset = shift < 0 ? std::ldexp(1.0f, shift + 1) : 0.0f;
  std::int64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  // The vector loops take 32-bit counts: go in slices.
  while (count - done >= 16) {
    // Slices stay multiples of 16: with 40 values left the vector loop takes 32 and the scalar
    // loop below the last 8.
    const std::int64_t slice = std::min<std::int64_t>((count - done) / 16 * 16, 1 << 30);
    if (CpuHasAvxFma()) {
      rescale_float_avx(data + done, static_cast<std::int32_t>(slice), scale, offset);
    } else {
      rescale_float_sse(data + done, static_cast<std::int32_t>(slice), scale, offset);
    }
    done += slice;
  }
#endif
  for (std::int64_t i = done; i < count; ++i) {
    const float shifted = data[i] + offset;
    data[i] = shifted * scale;
  }
}

float AlignBias(std::int64_t v, std::int32_t acc_fl, std::int32_t bias_fl) {
  const std::int32_t d = FlDifference(std::int64_t{acc_fl} - bias_fl);
  // A finer accumulator only needs a multiplication: v = 5 from fraction length 4 to 6 gives 20.
  // The cap of 31 keeps the shift defined.
  if (d > 0) return static_cast<float>(v * (std::int64_t{1} << std::min(d, 31)));
  const std::int32_t right = std::min(-d, 62);
  // Half of the divisor is added first, so the shift rounds to nearest with ties upward: for a
  // right shift of 1, 5 gives 3 and -5 gives -2. With no shift there is no half to add, and right
  // - 1 would be negative.
  const std::int64_t r = right == 0 ? 0 : (std::int64_t{1} << (right - 1));
  return static_cast<float>((v + r) >> right);
}

Conv2D::Conv2D(const Conv2DParam& param, const ConvLayerDesc& desc)
    : m_top(new Blob()), m_convParam(param), desc_(desc) {}

Conv2D::~Conv2D() {
  // Adopted weight and bias blobs belong to another operator, so only those created in Init are
  // deleted here. The output blob is always this operator's own.
  if (shared_weights_ == 0) {
    delete m_weight;
    delete m_bias;
  }
  delete m_top;
}

std::int64_t Conv2D::WeightRecordCount() const {
  const Conv2DParam& p = m_convParam;
  const std::int64_t all = CheckedProduct({p.kernelH, p.kernelW, p.channelIn, p.channelOut});
  // Each filter sees only its group's input channels, hence the division: a 3x3 kernel with 32
  // channels in, 32 out and 32 groups holds 9216 / 32 = 288 values. A negative product is passed
  // on as -1.
  return all < 0 || p.group <= 0 ? -1 : all / p.group;
}

Status Conv2D::CheckParam() const {
  const Conv2DParam& p = m_convParam;
  // Both channel counts must divide by the group count, or GroupIn, GroupOut and the weight count
  // would be truncated.
  const bool ok = p.kernelH > 0 && p.kernelW > 0 && p.strideH > 0 && p.strideW > 0 &&
                  p.dilationH > 0 && p.dilationW > 0 && p.channelIn > 0 && p.channelOut > 0 &&
                  p.group > 0 && p.channelIn % p.group == 0 && p.channelOut % p.group == 0 &&
                  p.padTop >= 0 && p.padBottom >= 0 && p.padLeft >= 0 && p.padRight >= 0 &&
                  (desc_.storedWeightType == 1 || desc_.storedWeightType == 2 ||
                   desc_.storedWeightType == 4) &&
                  (desc_.biasType == 1 || desc_.biasType == 2 || desc_.biasType == 4);
  if (ok) return kOk;
  Diag(kDiagError, "%s convolution has no valid shape", desc_.layerName.c_str());
  return kSizeMismatch;
}

Status Conv2D::BindBottom(MemStore& store, bool* shared) {
  *shared = false;
  m_bottom = store.GetBlob(desc_.bottomName + "_output");
  if (m_bottom == nullptr) {
    Diag(kDiagError, "%s can not find layer name = %s !!!", desc_.layerName.c_str(),
         desc_.bottomName.c_str());
    return kNotFound;
  }
  if (m_convParam.channelIn != m_bottom->Channel()) {
    Diag(kDiagError, "%s expects %d input channels, its bottom %s has %d",
         desc_.layerName.c_str(), m_convParam.channelIn, desc_.bottomName.c_str(),
         m_bottom->Channel());
    return kSizeMismatch;
  }
  if (m_bottom->DataType() != 4) {
    Diag(kDiagError, "%s computes on float bottoms only", desc_.layerName.c_str());
    return kTypeMismatch;
  }
  // The input's fraction length is taken from the bound blob, replacing whatever the description
  // held, because Init and ReadBias derive their shifts from it.
  desc_.inputType = m_bottom->DataType();
  desc_.inputFl = m_bottom->Fl();
  Blob* weight = store.GetWeightBlob(desc_.layerName + "_weight_blob");
  // Not an error: shared stays false and Init creates and loads the blobs itself.
  if (weight == nullptr) return kOk;
  Blob* bias = store.GetWeightBlob(desc_.layerName + "_bias_blob");
  if (bias == nullptr) {
    Diag(kDiagError, "%s shares a weight blob without its bias blob", desc_.layerName.c_str());
    return kSizeMismatch;
  }
  // Members are set only once both blobs are found. Setting one earlier, with shared_weights_
  // still 0, would make the destructor delete a blob this operator does not own.
  m_weight = weight;
  m_bias = bias;
  shared_weights_ = 1;
  *shared = true;
  return kOk;
}

Status Conv2D::Init(WeightView cursor, std::int64_t* consumed, const StoreHolder& store) {
  Status status = CheckParam();
  if (status != kOk) return status;
  bool shared = false;
  status = BindBottom(*store, &shared);
  if (status != kOk) return status;
  // Needs the input bound by BindBottom; without one both sizes are 0.
  if (OutH() <= 0 || OutW() <= 0) {
    Diag(kDiagError, "%s input %dx%d is smaller than its kernel", desc_.layerName.c_str(),
         m_bottom->Height(), m_bottom->Width());
    return kSizeMismatch;
  }
  // With shared blobs no record is read and *consumed keeps the caller's value.
  if (!shared) {
    m_weight = new Blob();
    m_bias = new Blob();
    store->SetWeightBlob(desc_.layerName + "_weight_blob", m_weight);
    store->SetWeightBlob(desc_.layerName + "_bias_blob", m_bias);
    status = LoadWeights(cursor, *store);
    if (status != kOk) return status;
    status = LoadBias(cursor, *store);
    if (status != kOk) return status;
    // The byte count comes from the record's encoding, not from the decoded blob's size, so that
    // the caller can step to the next layer's record.
    const std::int64_t w = store->StoredSize(cursor, WeightRecordCount(), desc_.storedWeightType);
    if (w < 0) return kSizeMismatch;
    std::int64_t total = w;
    if (m_convParam.hasBias != 0) {
      // Measured by the full rules: the size of the plain, half and
      // compressed encodings alone would miss a fixed-point record's header.
      const std::int64_t b = store->StoredSize(cursor.subspan(static_cast<size_t>(w)),
                                               m_convParam.channelOut, desc_.biasType);
      if (b < 0) return kSizeMismatch;
      total += b;
    }
    *consumed = total;
  }
  // Products of weight and input carry the sum of their fraction lengths. With output 4, weight 7
  // and input 5 the shift is 4 - 7 - 5 = -8, so results are multiplied by 2^-8.
  outputShift = FlDifference(std::int64_t{desc_.outputFl} - desc_.weightFl - desc_.inputFl);
  return kOk;
}

WeightView Conv2D::BiasRecord(WeightView cursor, MemStore& store, Status* status) const {
  *status = kOk;
  const std::int64_t w = store.StoredSize(cursor, WeightRecordCount(), desc_.storedWeightType);
  // Checked before the subspan below, which needs an offset within the view.
  if (w < 0 || w > static_cast<std::int64_t>(cursor.size())) {
    *status = kSizeMismatch;
    return {};
  }
  return cursor.subspan(static_cast<size_t>(w));
}

Status Conv2D::ReadBias(WeightView cursor, MemStore& store, bool align) {
  const std::int32_t n = m_convParam.channelOut;
  if (m_bias->AllocateZero(n, 1, 1, 1, 4, desc_.biasFl, 4, 1) != kOk || m_bias->Data() == nullptr) {
    return kMemoryMissing;
  }
  auto* out = static_cast<float*>(m_bias->Data());
  // Returning after the zeroed allocation gives a layer without bias a blob of zeros, so kernels
  // can add the bias unconditionally.
  if (m_convParam.hasBias == 0) return kOk;
  Status status = kOk;
  const WeightView record = BiasRecord(cursor, store, &status);
  if (status != kOk) return status;
  // Through the same decoder as the weights: the fixed-point encoding's
  // records carry a header that a raw copy would take for values.
  Blob decoded;
  const void* values = store.LoadWeightBlob(&decoded, record, n, desc_.biasType, &status);
  if (values == nullptr) return status != kOk ? status : kMemoryMissing;
  const std::int32_t t = store.DecodedType(record, desc_.biasType);
  const std::int32_t mode = store.NetMode();
  // Four-byte values are floats when an integer record was decoded to them or the net runs in one
  // of these modes; otherwise a record declared as 4 bytes is read below as 32-bit integers.
  const bool real_values =
      t == 4 && (desc_.biasType != 4 || mode == kNetModeFixedPoint || mode == kNetModeHalf ||
                 mode == kNetModeHalfAlt || mode == kNetModeF16);
  if (!align) {
    // Float weights take the bias bytes as stored.
    std::memcpy(out, values, static_cast<size_t>(n) * static_cast<size_t>(desc_.biasType));
    return kOk;
  }
  // The bias is added to sums of weight times input, so it must sit at their combined fraction
  // length.
  const std::int32_t acc_fl = FlDifference(std::int64_t{desc_.weightFl} + desc_.inputFl);
  for (std::int32_t i = 0; i < n; ++i) {
    std::int64_t v = 0;
    if (t == 1) {
      v = static_cast<const std::int8_t*>(values)[i];
    } else if (t == 2) {
      // The record packs values byte by byte: no alignment can be assumed.
      std::int16_t raw = 0;
      std::memcpy(&raw, static_cast<const std::uint8_t*>(values) + 2 * i, 2);
      v = raw;
    } else if (!real_values) {
      std::int32_t raw = 0;
      std::memcpy(&raw, static_cast<const std::uint8_t*>(values) + 4 * i, 4);
      v = raw;
    } else {
      // Decoded to float by the record's encoding: already real values.
      float real = 0.0f;
      std::memcpy(&real, static_cast<const std::uint8_t*>(values) + 4 * i, 4);
      // Real values have no fraction length to remove: 0.5 at an accumulator length of 12 becomes
      // 2048.
      out[i] = std::ldexp(real, acc_fl);
      continue;
    }
    out[i] = AlignBias(v, acc_fl, desc_.biasFl);
  }
  return kOk;
}

Status Conv2D::ReadWeights(WeightView cursor, MemStore& store, Blob* values) const {
  const std::int64_t count = WeightRecordCount();
  // Keeps the count within int and the four-byte floats allocated below within a 32-bit byte size.
  if (count < 0 || count > INT32_MAX / 4) {
    const Conv2DParam& p = m_convParam;
    NoteFailure("%d x %d kernels from %d to %d channels in %d groups are more weights than a "
                "blob can hold",
                p.kernelH, p.kernelW, p.channelIn, p.channelOut, p.group);
    return kSizeMismatch;
  }
  Blob stored;
  Status status = kOk;
  const void* raw = store.LoadWeightBlob(&stored, cursor, static_cast<std::int32_t>(count),
                                         desc_.storedWeightType, &status);
  if (values->AllocateZero(1, 1, 1, static_cast<int>(count), 4, desc_.weightFl, 4, 1) != kOk ||
      values->Data() == nullptr) {
    return kMemoryMissing;
  }
  if (raw == nullptr) return status != kOk ? status : kMemoryMissing;
  // The decoder may have widened the record, so the element type is asked for rather than taken
  // from storedWeightType.
  const std::int32_t t = store.DecodedType(cursor, desc_.storedWeightType);
  auto* out = static_cast<float*>(values->Data());
  for (std::int64_t i = 0; i < count; ++i) {
    if (t == 1) {
      out[i] = static_cast<float>(static_cast<const std::int8_t*>(raw)[i]);
    } else if (t == 2) {
      out[i] = static_cast<float>(static_cast<const std::int16_t*>(raw)[i]);
    } else {
      std::memcpy(&out[i], static_cast<const std::uint8_t*>(raw) + 4 * i, 4);
      // Integer records the encoding already scaled back to real values.
      if (IntegerWeights()) out[i] = std::ldexp(out[i], desc_.weightFl);
    }
  }
  return kOk;
}

// The layout of weights depends on the mode, so a mode must override this; otherwise Init fails
// here whenever it has to load.
Status Conv2D::LoadWeights(WeightView, MemStore&) {
  Diag(kDiagError, "NOT_IMPLEMENTED");
  return kTypeMismatch;
}

Status Conv2D::LoadBias(WeightView cursor, MemStore& store) {
  // No alignment here: a mode that takes integer weights overrides this and passes
  // IntegerWeights().
  return ReadBias(cursor, store, false);
}

std::int32_t Conv2D::OutH() const {
  if (m_bottom == nullptr) return 0;
  const Conv2DParam& p = m_convParam;
  // Computed from the input's present height on each call, so a later Setup follows a reshaped
  // input.
  return ConvOutputSize(m_bottom->Height(), p.padTop, p.padBottom, p.kernelH, p.dilationH,
                        p.strideH);
}

std::int32_t Conv2D::OutW() const {
  if (m_bottom == nullptr) return 0;
  const Conv2DParam& p = m_convParam;
  return ConvOutputSize(m_bottom->Width(), p.padLeft, p.padRight, p.kernelW, p.dilationW,
                        p.strideW);
}

Status Conv2D::Setup(const StoreHolder& store) {
  if (m_bottom == nullptr) return kNotFound;
  const std::int32_t oh = OutH();
  const std::int32_t ow = OutW();
  if (oh <= 0 || ow <= 0) {
    Diag(kDiagError, "%s input %dx%d is smaller than its kernel", desc_.layerName.c_str(),
         m_bottom->Height(), m_bottom->Width());
    return kSizeMismatch;
  }
  // Tested before Reshape, so an oversized output leaves the top blob and the store unchanged.
  if (Blob::ShapeBytes(m_bottom->Num(), oh, ow, m_convParam.channelOut, desc_.outputType) < 0) {
    NoteFailure("the output of %d x %d x %d x %d (n, h, w, c) is larger than a blob can be",
                m_bottom->Num(), oh, ow, m_convParam.channelOut);
    return kSizeMismatch;
  }
  // The output has at least four dimensions, even when the input declares fewer.
  m_top->Reshape(m_bottom->Num(), oh, ow, m_convParam.channelOut, desc_.outputType,
                 desc_.outputFl, m_bottom->NumDims() < 4 ? 4 : m_bottom->NumDims(), 0);
  // Registered under the suffix BindBottom looks up, which is how a following convolution finds
  // its input.
  store->SetBlob(desc_.topName + "_output", m_top);
  return kOk;
}

Status Conv2D::Run() {
  Diag(kDiagError, "NOT_IMPLEMENTED");
  return kOk;
}

}  // namespace ferrolin
