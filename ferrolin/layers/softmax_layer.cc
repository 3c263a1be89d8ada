/*
 * Normalizes the channel vector of each position, by a route that Forward picks from the channel
 * count and data type. Two channels are read in their stored type; other counts are read as
 * floats, either straight from the bottom or from work_blob_, which Forward fills first.
 * BindBottom creates norm_blob_ and must precede Setup, which resizes it, shapes the top and
 * settles the kernel choice. Both scratch blobs belong to the layer and are reused from call to
 * call.
 */
#include "ferrolin/layers/softmax_layer.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ferrolin/core/blob.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/softmax_kernel.h"

namespace ferrolin {

namespace {

// Whether a bottom's values must be scaled into float before the softmax.
bool NeedsWorkCopy(const Blob& bottom) {
  // A float bottom whose converted element size is not 4 is copied too, and is then scaled by its
  // fraction length like the others.
  return bottom.DataType() != 4 || bottom.ConvertedElemSize() != 4;
}

// Dividing exp(x0) by exp(x0) + exp(x1) leaves 1 / (1 + exp(x1 - x0)), so one exp serves both
// outputs. Values 10 and 14 with fraction length 2 give d x scale = 1 and the pair 0.269, 0.731.
template <typename T>
void PairLogistic(const T* x, float* y, float scale, const Range& r) {
  for (std::int32_t p = r.start; p < r.end; ++p) {
    float d;
    if constexpr (std::is_same_v<T, float>) {
      d = x[2 * p + 1] - x[2 * p];
    } else {
      // The difference is taken in 32 bits: 127 - (-128) = 255 does not fit the int8 storage type.
      d = static_cast<float>(static_cast<std::int32_t>(x[2 * p + 1]) - x[2 * p]);
    }
    const float e = 1.0f / (1.0f + std::exp(d * scale));
    y[2 * p] = e;
    y[2 * p + 1] = 1.0f - e;
  }
}

}  // namespace

void ThreadLoopSoftmax::operator()(const Range& positions) const {
  // Every storage type scales the difference by the fraction length, plain
  // float blobs included.
  const float scale = std::pow(2.0f, static_cast<float>(-bottom_->Fl()));
  float* y = top_->DataAs<float>();
  switch (bottom_->DataType()) {
    case 1: PairLogistic(bottom_->DataAs<std::int8_t>(), y, scale, positions); break;
    case 2: PairLogistic(bottom_->DataAs<std::int16_t>(), y, scale, positions); break;
    case 4: PairLogistic(bottom_->DataAs<float>(), y, scale, positions); break;
    default: break;
  }
}

SoftmaxLayer::SoftmaxLayer() = default;

SoftmaxLayer::~SoftmaxLayer() {
  delete norm_blob_;
  delete work_blob_;
}

Status SoftmaxLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  return kOk;
}

Status SoftmaxLayer::BindBottom(const StoreHolder& store) {
  const Status status = SingleInputLayer::BindBottom(store);
  if (status != kOk) return status;
  if (norm_blob_ == nullptr) norm_blob_ = new Blob();
  const std::int32_t c = bottom_blob_->Channel();
  // One float per position; the test on c avoids a division by zero for a bottom without channels.
  return norm_blob_->AllocateZero(1, 1, 1, c > 0 ? bottom_blob_->Count() / c : 0, 4, 0, 4, 0);
}

Status SoftmaxLayer::Setup(const StoreHolder& store) {
  Status status = ShapeTop(store, 4, 0, 0);
  if (status != kOk) return status;
  const Blob& b = *bottom_blob_;
  if (NeedsWorkCopy(b)) {
    if (work_blob_ == nullptr) work_blob_ = new Blob();
    status = work_blob_->AllocateZero(b.Num(), b.Height(), b.Width(), b.Channel(), 4, 0, 4, 0);
    if (status != kOk) return status;
  }
  const std::int32_t c = b.Channel();
  // Sized again because the bottom's shape may have changed since BindBottom.
  status = norm_blob_->AllocateZero(1, 1, 1, c > 0 ? b.Count() / c : 0, 4, 0, 4, 0);
  if (status != kOk) return status;
  avx_triples_ = CpuHasAvxFma();
  return kOk;
}

Status SoftmaxLayer::Forward() {
  const Blob& b = *bottom_blob_;
  const std::int32_t c = b.Channel();
  const std::int32_t n = b.Count();
  if (c <= 0 || n == 0) return kOk;
  const std::int32_t positions = n / c;
  if (top_blob_->Count() < n || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  // This test follows the memory test, so an unsupported type with missing data still answers
  // kMemoryMissing.
  if (b.DataType() != 1 && b.DataType() != 2 && b.DataType() != 4) return kOk;
  float* top = top_blob_->DataAs<float>();
  if (c == 2) {
    ThreadLoopSoftmax body(&b, top_blob_);
    // The range counts positions, not elements. Each position writes its own pair, so stripes
    // never touch the same output.
    parallel_for(GetNet(), body, Range(0, positions), 4);
    return kOk;
  }
  // For a bottom that is not float this pointer is never read; the block below replaces it with
  // the scaled copy.
  const float* x = b.DataAs<float>();
  if (NeedsWorkCopy(b)) {
    if (work_blob_ == nullptr || work_blob_->Count() < n || norm_blob_->Count() < positions) {
      return kMemoryMissing;
    }
    float* work = work_blob_->DataAs<float>();
    const float scale = Pow2(-b.Fl());
    DispatchType(b.DataType(), kOk, [&](auto tag) {
      using T = decltype(tag);
      const T* in = b.DataAs<T>();
      for (std::int32_t i = 0; i < n; ++i) work[i] = static_cast<float>(in[i]) * scale;
      return kOk;
    });
    x = work;
  }
  if (c == 3 && avx_triples_) {
    AvxSoftmax3Kernel(kivocore::span<const float>(x, static_cast<size_t>(n)),
                      kivocore::span<float>(top, static_cast<size_t>(n)));
    return kOk;
  }
  // Only the scalar route writes norm_blob_, so a float bottom has its size checked just here.
  if (norm_blob_->Count() < positions) return kMemoryMissing;
  ScalarSoftmax(x, top, positions, c);
  return kOk;
}

void SoftmaxLayer::ScalarSoftmax(const float* x, float* top, std::int32_t positions,
                                 std::int32_t channels) {
  // Position by position while its values are in cache; every value goes
  // through the same operations in the same order as five whole passes.
  float* norm = norm_blob_->DataAs<float>();
  for (std::int32_t p = 0; p < positions; ++p) {
    const std::int64_t at = std::int64_t{p} * channels;
    const float* row = x + at;
    float* out = top + at;
    // Subtracting the maximum makes the largest exponent 0, so finite inputs cannot overflow exp
    // and the sum is at least 1. The row 1000, 1001, 1001 becomes 0.368, 1, 1 with sum 2.368,
    // giving 0.155, 0.422, 0.422.
    float m = row[0];
    for (std::int32_t k = 1; k < channels; ++k) {
      if (m < row[k]) m = row[k];
    }
    norm[p] = m;
    for (std::int32_t k = 0; k < channels; ++k) out[k] = std::exp(row[k] - m);
    float s = 0.0f;
    for (std::int32_t k = 0; k < channels; ++k) s += out[k];
    // The sum replaces the maximum, which is no longer needed once the exponentials are written.
    norm[p] = s;
    for (std::int32_t k = 0; k < channels; ++k) out[k] = out[k] / s;
  }
}

}  // namespace ferrolin
