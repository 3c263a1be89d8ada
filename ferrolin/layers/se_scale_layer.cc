#include "ferrolin/layers/se_scale_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status SEScaleLayer::Setup(const StoreHolder& store) {
  const Status fits = CheckSecondBottom(false);
  if (fits != kOk) return fits;
  if (declared_type_ != 4) return kTypeMismatch;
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
    const float* row = v.DataAs<float>() + static_cast<std::int64_t>(b) * c;
    for (std::int32_t p = 0; p < positions; ++p) {
      const std::int64_t base = (static_cast<std::int64_t>(b) * positions + p) * c;
      for (std::int32_t k = 0; k < c; ++k) {
        const float r = x[base + k] * row[k];
        y[base + k] = with_relu_ && r < 0.0f ? 0.0f : r;
      }
    }
  }
  return kOk;
}

void SEScaleLayer::CheckParam() {
  const bool bound = bottom_blobs_.size() == 2 && bottom_blobs_[0] && bottom_blobs_[1];
  const Blob* a = bound ? bottom_blobs_[0] : nullptr;
  const Blob* b = bound ? bottom_blobs_[1] : nullptr;
  ReportParamChecks(
      layer_name_,
      {{declared_type_ == 4, "top_type_ == 4"},
       {!layer_name_.empty(), "layer_name_.size() != 0"},
       {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
       {bottom_blob_names_.size() == 2, "bottom_blob_names_.size() == 2"},
       {bound, "bottom_blobs_.size() == 2"},
       {!bound || a->Num() == b->Num(), "bottom_blobs_[0]->Num() == bottom_blobs_[1]->Num()"},
       {!bound || a->Channel() == b->Channel(),
        "bottom_blobs_[0]->Channel() == bottom_blobs_[1]->Channel()"},
       {!bound || b->Height() == 1, "bottom_blobs_[1]->Height() == 1"},
       {!bound || b->Width() == 1, "bottom_blobs_[1]->Width() == 1"}});
}

}  // namespace ferrolin
