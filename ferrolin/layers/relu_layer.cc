#include "ferrolin/layers/relu_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

namespace {

template <typename T>
void ReluKernel(const T* x, T* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = x[i] < 0 ? T{0} : x[i];
}

void ReluMaxKernel(const float* x, float* y, std::int32_t n, float limit) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float v = x[i];
    y[i] = v < 0.0f ? 0.0f : (v > limit ? limit : v);
  }
}

}  // namespace

ReluLayer::ReluLayer() : SingleInputLayer(BindMessage::kNamed) { folds_ = true; }

Status ReluLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&max_);
  reader.Int(&in_place_);
  return kOk;
}

Status ReluLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Status status =
      ShapeTop(store, bottom_blob_->DataType(), bottom_blob_->Fl(), IsConstant() ? 1 : 0);
  if (status != kOk) return status;
  top_blob_->SetConvertedElemSize(bottom_blob_->ConvertedElemSize());
  return IsConstant() ? Forward() : kOk;
}

Status ReluLayer::Forward() {
  if (in_place_ != 0) {
    if (top_blob_->IsAllocated()) top_blob_->Release();
    top_blob_->SetDataPointer(bottom_blob_->Data());
  }
  const std::int32_t n = bottom_blob_->Count();
  if (n == 0) return kOk;
  if (bottom_blob_->Data() == nullptr || top_blob_->Data() == nullptr) return kMemoryMissing;
  switch (bottom_blob_->DataType()) {
    case 4:
      if (max_ != 0) {
        ReluMaxKernel(bottom_blob_->DataAs<float>(), top_blob_->DataAs<float>(), n,
                      static_cast<float>(max_));
      } else {
        ReluKernel(bottom_blob_->DataAs<float>(), top_blob_->DataAs<float>(), n);
      }
      break;
    case 2:
      ReluKernel(bottom_blob_->DataAs<std::int16_t>(), top_blob_->DataAs<std::int16_t>(), n);
      break;
    case 1:
      ReluKernel(bottom_blob_->DataAs<std::int8_t>(), top_blob_->DataAs<std::int8_t>(), n);
      break;
    default:
      break;
  }
  return kOk;
}

std::int32_t ReluLayer::OutputBytes() { return in_place_ != 0 ? 0 : top_blob_->ByteSize(); }

void ReluLayer::SetOutputData(void* data) {
  if (in_place_ == 0) top_blob_->SetDataPointer(data);
}

void ReluLayer::CheckParam() {
  const std::int32_t type = bottom_blob_ != nullptr ? bottom_blob_->DataType() : 0;
  ReportParamChecks(layer_name_, {{(max_ != 0 && type == 4) || max_ == 0,
                                   "(max_ != 0 && type == 4) || max_ == 0"}});
}

}  // namespace ferrolin
