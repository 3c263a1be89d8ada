#include "ferrolin/layers/binary_cross_entropy_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status BinaryCrossEntropyLayer::Forward() {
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
    top[i] = (-y[i]) * std::log(x[i] + kLossEpsilon) -
             (1.0f - y[i]) * std::log(1.0f - x[i] + kLossEpsilon);
  }
  return kOk;
}

std::vector<Edge> BinaryCrossEntropyLayer::Backward(const std::vector<Blob*>& grads,
                                                    Status* status) {
  (void)grads;
  if (!RecordedFits()) {
    *status = kSizeMismatch;
    return {};
  }
  const std::int32_t n = bottom_copy_blob_->Count();
  const float* c = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* diff = diff_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    diff[i] = (c[i] - y[i]) / (c[i] * (1.0f - c[i]) + kLossEpsilon);
  }
  *status = kOk;
  return {Edge(bottom_blob_, diff_blob_)};
}

}  // namespace ferrolin
