/*
 * Computes a lopsided squared error and its gradient. While gradients are required, Forward
 * records the prediction, and Backward differentiates at that copy, not at whatever the bottom
 * holds by then. The labels, reduction_ and negative_scale_ are read afresh in both, so they must
 * stay the same between the two calls.
 */
#include "ferrolin/layers/negative_loss_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status NegativeLossLayer::ParseParam(const std::string& line) {
  ReadReducedLossLine(line, &layer_name_, &reduction_, &negative_scale_, &bottom_blob_name_,
                      &top_blob_name_);
  return kOk;
}

Status NegativeLossLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4) return kTypeMismatch;
  const std::int32_t n = b.Count();
  // A longer label is accepted and its extra values ignored. A reduced loss needs room for one
  // value only.
  if (label_blob_ == nullptr || label_blob_->Count() < n ||
      top_blob_->Count() < (Reduced() ? 1 : n)) {
    return kSizeMismatch;
  }
  if (n > 0 && (b.Data() == nullptr || top_blob_->Data() == nullptr)) return kMemoryMissing;
  const float* x = b.DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* top = top_blob_->DataAs<float>();
  float sum = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    float d = x[i] - y[i];
    // Scaling comes before squaring, so the factor counts twice: at 0.01, x = 1 and y = 3 give d =
    // -0.02 and a loss of 0.0004.
    if (d < 0.0f) d = d * negative_scale_;
    if (reduction_ == kReduceNone) {
      top[i] = d * d;
    } else {
      sum += d * d;
    }
  }
  if (reduction_ == kReduceSum) top[0] = sum;
  // An empty mean is 0, not 0 / 0.
  if (reduction_ == kReduceMean) top[0] = n > 0 ? sum / static_cast<float>(n) : 0.0f;
  if (RequiresGrad()) return RecordBottom();
  return kOk;
}

std::vector<Edge> NegativeLossLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    ReportMissingGradient();
    *status = kSizeMismatch;
    return {};
  }
  // A Backward without a training Forward before it takes the prediction now.
  if (bottom_copy_blob_->Count() != bottom_blob_->Count() || !RecordedFits()) {
    const Status recorded = RecordBottom();
    if (recorded != kOk) {
      *status = recorded;
      return {};
    }
  }
  const Blob& g_in = *grads[0];
  const std::int32_t n = bottom_copy_blob_->Count();
  if (!RecordedFits() || g_in.DataType() != 4 || g_in.Count() < (Reduced() ? 1 : n) ||
      (n > 0 && g_in.Data() == nullptr)) {
    *status = kSizeMismatch;
    return {};
  }
  const float k = reduction_ == kReduceMean && n > 0 ? 1.0f / static_cast<float>(n) : 1.0f;
  const float* g = g_in.DataAs<float>();
  const float* c = bottom_copy_blob_->DataAs<float>();
  const float* y = label_blob_->DataAs<float>();
  float* diff = diff_blob_->DataAs<float>();
  for (std::int32_t i = 0; i < n; ++i) {
    const float go = reduction_ == kReduceNone ? g[i] : g[0];
    float d = c[i] - y[i];
    float w = 1.0f;
    if (d < 0.0f) {
      d = d * negative_scale_;
      w = negative_scale_;
    }
    // d is already scaled and w supplies the second factor from the chain rule: a raw difference
    // of -2 at 0.01 gives 2 * -0.02 * 0.01 = -0.0004 before k and go.
    diff[i] = 2.0f * d * w * k * go;
  }
  *status = kOk;
  return {Edge(bottom_blob_, diff_blob_)};
}

}  // namespace ferrolin
