#include "ferrolin/layers/sigmoid_binary_cross_entropy_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status SigmoidBinaryCrossEntropyLayer::Forward() {
  const Status recorded = RecordBottom();
  if (recorded != kOk) return recorded;
  if (bottom_blob_->DataType() != 4) return kTypeMismatch;
  const std::int32_t n = bottom_blob_->Count();
  if (!RecordedFits() || top_blob_->Count() < n) return kSizeMismatch;
  if (n > 0 && top_blob_->Data() == nullptr) return kMemoryMissing;
  const float* x = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* top = top_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = x[i];
    const float a = std::fabs(v);
    const float p = v > 0.0f ? 1.0f : 0.0f;
    top[i] = 0.0f - (v * (y[i] - p) - std::log(1.0f + std::exp(-a)));
  }
  return kOk;
}

std::vector<Edge> SigmoidBinaryCrossEntropyLayer::Backward(const std::vector<Blob*>& grads,
                                                           Status* status) {
  (void)grads;
  if (!RecordedFits()) {
    *status = kSizeMismatch;
    return {};
  }
  const std::int32_t n = bottom_copy_blob_->Count();
  const std::int32_t items = bottom_copy_blob_->Num();
  const float k = items > 0 ? 1.0f / static_cast<float>(items) : 0.0f;
  const float* c = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* diff = diff_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    diff[i] = (1.0f / (1.0f + std::exp(-c[i])) - y[i]) * k;
  }
  *status = kOk;
  return {Edge(bottom_blob_, diff_blob_)};
}

}  // namespace ferrolin
