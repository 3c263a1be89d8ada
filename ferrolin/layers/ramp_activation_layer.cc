#include "ferrolin/layers/ramp_activation_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

RampActivationLayer::RampActivationLayer(bool times_x) : times_x_(times_x) { folds_ = true; }

Status RampActivationLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  reader.Int(&hard_max_);
  reader.Int(&in_place_);
  return kOk;
}

Status RampActivationLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  if (in_place_ != 0 && top_type_ != bottom_blob_->DataType()) {
    NoteFailure("in place, the top's data type %d must be the bottom's %d", top_type_,
                bottom_blob_->DataType());
    return kTypeMismatch;
  }
  const Status status = ShapeTop(store, top_type_, top_fl_, IsConstant() ? 1 : 0);
  if (status != kOk) return status;
  return IsConstant() ? Forward() : kOk;
}

Status RampActivationLayer::Forward() {
  if (in_place_ != 0) {
    // A folded top got a buffer of its own in Setup; the bottom's replaces it.
    if (top_blob_->IsAllocated()) top_blob_->Release();
    top_blob_->SetDataPointer(bottom_blob_->Data());
  }
  const float limit = static_cast<float>(hard_max_);
  const bool clamp = hard_max_ != 0;
  const bool times_x = times_x_;
  const float in_scale = bottom_blob_->DataType() == 4 ? 1.0f : Pow2(-bottom_blob_->Fl());
  return MapElements(*bottom_blob_, in_scale, top_blob_, top_type_, Pow2(top_fl_),
                     [=](float x) {
                       float c = x + 4.0f;
                       if (c < 0.0f) c = 0.0f;
                       if (clamp && c > limit) c = limit;
                       return times_x ? (x * c) * 0.125f : c * 0.125f;
                     });
}

std::int32_t RampActivationLayer::OutputBytes() {
  return in_place_ != 0 ? 0 : top_blob_->ByteSize();
}

void RampActivationLayer::SetOutputData(void* data) {
  if (in_place_ == 0) top_blob_->SetDataPointer(data);
}

}  // namespace ferrolin
