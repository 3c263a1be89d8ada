/*
 * Divides each run of c consecutive floats, the channels of one position, by the square root of
 * its sum of squares, after Setup has shaped the top.
 */
#include "ferrolin/layers/normalization_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"

namespace ferrolin {

NormalizationLayer::NormalizationLayer() : SingleInputLayer(BindMessage::kBottomError) {}

Status NormalizationLayer::Setup(const StoreHolder& store) {
  return ShapeTop(store, top_type_, top_fl_, 0);
}

Status NormalizationLayer::Forward() {
  const Blob& b = *bottom_blob_;
  // The kernel reads and writes floats: any other element size would run
  // past one of the buffers.
  if (b.DataType() != 4 || top_blob_->DataType() != 4) return kTypeMismatch;
  const std::int32_t c = b.Channel();
  const std::int32_t n = b.Count();
  // A channel count of 0 must leave here, since the loop below advances by c and would not end.
  if (c <= 0 || n == 0) return kOk;
  if (top_blob_->Count() < n || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const float* x = b.DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  // The 64-bit index keeps at + c from overflowing when n is near the 32-bit limit.
  for (std::int64_t at = 0; at + c <= n; at += c) {
    float s = 0.0f;
    for (std::int32_t k = 0; k < c; ++k) s = s + x[at + k] * x[at + k];
    // Channels 3 and 4 give g = 5 and become 0.6 and 0.8.
    const float g = std::sqrt(s);
    for (std::int32_t k = 0; k < c; ++k) y[at + k] = x[at + k] / g;
  }
  return kOk;
}

void NormalizationLayer::CheckParam() {
  const bool ok = top_type_ == 4 && bottom_blob_ != nullptr && bottom_blob_->DataType() == 4;
  ReportParamChecks(layer_name_, {{ok, "top_type_ == 4 && bottom_blob_->DataType() == 4"}});
}

}  // namespace ferrolin
