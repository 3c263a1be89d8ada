/*
 * Holds a tensor read from the weight buffer and copies it into a top with memory of its own.
 * LoadWeights has to come before Setup, because Setup ends by calling Forward, which copies only
 * what is already loaded.
 */
#include "ferrolin/layers/const_layer.h"

#include <algorithm>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/text_cursor.h"

namespace ferrolin {

ConstLayer::ConstLayer() : top_(new Blob()) {}

ConstLayer::~ConstLayer() { delete top_; }

Status ConstLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) cursor.ReadWord();
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  // The order of this array is the order of the fields on the line; fields missing at the end keep
  // their value of 0.
  std::int32_t* shape[] = {&num_dims_, &n_, &h_, &w_, &c_};
  for (std::int32_t* f : shape) {
    if (cursor.HasMore()) *f = cursor.ReadInt();
  }
  if (cursor.HasMore()) top_name_ = cursor.ReadWord();
  if (cursor.HasMore()) type_ = cursor.ReadInt();
  if (cursor.HasMore()) fl_ = cursor.ReadInt();
  return kOk;
}

Status ConstLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                               const StoreHolder& store) {
  SetConstant(true);
  tensor_ = std::make_shared<Blob>();
  Status status = tensor_->AllocateZero(n_, h_, w_, c_, type_, fl_, 4, 0);
  if (status != kOk) return status;
  const std::int32_t count = tensor_->Count();
  Blob scratch;
  const void* values = store->LoadWeightBlob(&scratch, weights, count, type_, &status);
  if (values == nullptr) return status;
  *consumed += store->StoredSize(weights, count, type_);
  // Copied into tensor_, so nothing kept by the layer refers to scratch, which ends with this
  // call.
  std::memcpy(tensor_->Data(), values, static_cast<size_t>(tensor_->ByteSize()));
  return kOk;
}

Status ConstLayer::Setup(const StoreHolder& store) {
  top_->Reshape(n_, h_, w_, c_, type_, fl_, num_dims_, 1);
  if (top_->ByteSize() > 0 && top_->Data() == nullptr) return kMemoryMissing;
  store->SetBlob(top_name_ + "_output", top_);
  top_->SetConvertedElemSize(type_);
  return Forward();
}

Status ConstLayer::Forward() {
  if (tensor_ == nullptr || tensor_->Data() == nullptr || top_->Data() == nullptr) return kOk;
  // The smaller size bounds the copy, so neither buffer is overrun: 48 bytes loaded for a 40-byte
  // top copy 40.
  const std::int32_t bytes = std::min(tensor_->ByteSize(), top_->ByteSize());
  std::memcpy(top_->Data(), tensor_->Data(), static_cast<size_t>(bytes));
  return kOk;
}

}  // namespace ferrolin
