/*
 * Scales each channel of a float map by one factor per batch item, with an optional clamp of
 * negatives to 0. Setup settles the shapes and types of the pair and shapes the top; Forward
 * relies on that and rechecks only the map's type and the data pointers.
 */
#include "ferrolin/layers/se_scale_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status SEScaleLayer::Setup(const StoreHolder& store) {
  const Status fits = CheckSecondBottom(false);
  if (fits != kOk) return fits;
  // Tested after the bottoms, so a misfit between them is answered first.
  if (declared_type_ != 4) {
    NoteFailure("writes a float top only, the line declares data type %d", declared_type_);
    return kTypeMismatch;
  }
  return ShapeTop(store, top_blob_name_ + "_output", 4, 0);
}

Status SEScaleLayer::Forward() {
  const Blob& a = *bottom_blobs_[0];
  const Blob& v = *bottom_blobs_[1];
  if (a.DataType() != 4) return kTypeMismatch;
  if (a.Count() == 0) return kOk;
  if (a.Data() == nullptr || v.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t positions = a.Height() * a.Width();
  const std::int32_t c = a.Channel();
  const float* x = a.DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  for (std::int32_t b = 0; b < a.Num(); ++b) {
    // Row b of the vector holds the c factors of batch item b, shared by all its positions.
    const float* row = v.DataAs<float>() + static_cast<std::int64_t>(b) * c;
    for (std::int32_t p = 0; p < positions; ++p) {
      const std::int64_t base = (static_cast<std::int64_t>(b) * positions + p) * c;
      for (std::int32_t k = 0; k < c; ++k) {
        const float r = x[base + k] * row[k];
        // The clamp applies to the product, not the input: -2 times -3 stays 6, while 2 times -3
        // becomes 0 with the ReLU on.
        y[base + k] = with_relu_ && r < 0.0f ? 0.0f : r;
      }
    }
  }
  return kOk;
}

void SEScaleLayer::CheckParam() {
  ReportParamChecks(layer_name_, VectorChecks({declared_type_ == 4, "top_type_ == 4"}));
}

}  // namespace ferrolin
