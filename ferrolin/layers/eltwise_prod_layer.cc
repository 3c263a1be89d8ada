/*
 * Multiplies two float blobs element by element into a float top, with negative results optionally
 * cut to 0. Setup checks that the bottoms match and shapes the top. Forward depends on that check,
 * because it tests the type and count of the first bottom only.
 */
#include "ferrolin/layers/eltwise_prod_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

Status EltwiseProdLayer::ParseParam(const std::string& line) {
  PairInputLayer::ParseParam(line);
  out_elem_size_ = declared_type_;
  top_blob_->SetConvertedElemSize(out_elem_size_);
  return kOk;
}

Status EltwiseProdLayer::Setup(const StoreHolder& store) {
  const Status fits = CheckSecondBottom(true);
  if (fits != kOk) return fits;
  return ShapeTop(store, top_blob_name_ + "_output", 4, 0);
}

Status EltwiseProdLayer::Forward() {
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  // Comes before the empty-input test, so a wrong type is refused even when there is nothing to
  // compute.
  if (a.DataType() != 4 || out_elem_size_ != 4) return kTypeMismatch;
  const std::int32_t n = a.Count();
  if (n == 0) return kOk;
  if (a.Data() == nullptr || b.Data() == nullptr || top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const float* x = a.DataAs<float>();
  const float* z = b.DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  const bool scaled = a.Fl() != 0 || b.Fl() != 0;
  const float sa = Pow2(-a.Fl());
  const float sb = Pow2(-b.Fl());
  for (std::int32_t i = 0; i < n; ++i) {
    // With fraction lengths 2 and 1, stored values 8 and 6 become 2 and 3, and the result is 6.
    float r = scaled ? (x[i] * sa) * (z[i] * sb) : x[i] * z[i];
    if (with_relu_ && r < 0.0f) r = 0.0f;
    y[i] = r;
  }
  return kOk;
}

void EltwiseProdLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{out_elem_size_ == 4, "top_type_ == 4"},
                                  {!layer_name_.empty(), "layer_name_.size() != 0"},
                                  {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                                  {bottom_blob_names_.size() == 2,
                                   "bottom_blob_names_.size() == 2"}});
}

}  // namespace ferrolin
