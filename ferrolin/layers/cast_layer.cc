/*
 * Turns a float bottom into a top of 32-bit integers. ParseParam maps the target word to an
 * element size, BindBottom turns away what the loop in Forward can't handle, and Setup shapes the
 * top and publishes it in the store. Setup and Forward read the bottom that BindBottom found, so
 * binding comes first.
 */
#include "ferrolin/layers/cast_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/onnx_op1_kernels.h"

namespace ferrolin {

CastLayer::CastLayer() : SingleInputLayer(BindMessage::kPlain) {}

Status CastLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Word(&target_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  if (target_ == "float32" || target_ == "int32") {
    top_type_ = 4;
  } else if (target_ == "int16") {
    // The narrower targets parse without an error; they are refused in BindBottom, once the
    // bottom's type is known as well.
    top_type_ = 2;
  } else if (target_ == "int8") {
    top_type_ = 1;
  }
  return kOk;
}

Status CastLayer::BindBottom(const StoreHolder& store) {
  const Status status = SingleInputLayer::BindBottom(store);
  if (status != kOk) return status;
  // Forward writes four bytes per float it reads.
  if (bottom_blob_->DataType() != 4 || top_type_ != 4) {
    Diag(kDiagError, "Cast layer %s converts float to int32 only (bottom type %d, target %s)",
         layer_name_.c_str(), bottom_blob_->DataType(), target_.c_str());
    return kTypeMismatch;
  }
  return kOk;
}

Status CastLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  top_blob_->Reshape(b.Num(), b.Height(), b.Width(), b.Channel(), top_type_, top_fl_, 4, 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status CastLayer::Forward() {
  const Blob& b = *bottom_blob_;
  // The top sets the length, so a longer bottom is allowed and its tail ignored. An empty top
  // returns before the pointer checks, because it may have no buffer.
  const std::int32_t n = top_blob_->Count();
  if (n == 0) return kOk;
  if (b.DataType() != 4 || top_blob_->DataType() != 4) return kTypeMismatch;
  if (b.Count() < n || b.Data() == nullptr || top_blob_->Data() == nullptr) return kMemoryMissing;
  const float* x = b.DataAs<float>();
  std::int32_t* y = top_blob_->DataAs<std::int32_t>();
  for (std::int32_t i = 0; i < n; ++i) y[i] = op1::TruncateToInt32(x[i]);
  return kOk;
}

}  // namespace ferrolin
