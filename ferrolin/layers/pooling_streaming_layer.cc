#include "ferrolin/layers/pooling_streaming_layer.h"

#include <algorithm>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

PoolingStreamingLayer::PoolingStreamingLayer()
    : SingleInputLayer(BindMessage::kBottomError), scratch_(std::make_unique<Blob>()) {
  top_type_ = 0;
  top_fl_ = 0;
}

Status PoolingStreamingLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  reader.NextWord();
  layer_name_ = reader.NextWord();
  for (std::int32_t* v : {&kernel_h_, &kernel_w_, &stride_h_, &stride_w_, &pad_top_, &pad_bottom_,
                          &pad_left_, &pad_right_, &top_type_, &top_fl_}) {
    *v = reader.NextInt();
  }
  pool_kind_ = reader.NextWord();
  bottom_blob_name_ = reader.NextWord();
  top_blob_name_ = reader.NextWord();
  SetNeedMoreInput(false);
  return kOk;
}

Status PoolingStreamingLayer::StartHistory(const Blob& b) {
  const std::int32_t rows = static_cast<std::int32_t>(std::max<std::int64_t>(
      static_cast<std::int64_t>(pad_top_) + b.Height(), kernel_h_ - stride_h_ + 1));
  const Status status = history_.Start(layer_name_ + "_res_blob", b.Num(), rows, b.Width(),
                                       b.Channel(), b.DataType(), top_fl_, pad_top_);
  if (status != kOk) return status;
  scratch_->SetName(layer_name_ + "_tmp_blob");
  return scratch_->AllocateZero(b.Num(), std::max(pad_top_ + b.Height(), 1), b.Width(), b.Channel(),
                                b.DataType(), b.Fl(), 4, 0);
}

Status PoolingStreamingLayer::BindBottom(const StoreHolder& store) {
  Status status = SingleInputLayer::BindBottom(store);
  if (status != kOk) return status;
  const Blob& b = *bottom_blob_;
  bottom_type_ = b.DataType();
  if (bottom_type_ != 1 && bottom_type_ != 2 && bottom_type_ != 4) {
    Diag(kDiagError, "%s streams int8, int16 or float bottoms only", layer_name_.c_str());
    return kTypeMismatch;
  }
  if (kernel_h_ < 1 || kernel_w_ < 1 || stride_h_ < 1 || stride_w_ < 1) {
    Diag(kDiagError, "%s pooling needs kernels and strides of at least 1", layer_name_.c_str());
    return kTypeMismatch;
  }
  if (stride_h_ > kernel_h_ || pad_top_ < 0 || pad_left_ < 0 || pad_right_ < 0 ||
      pad_top_ > INT32_MAX - b.Height()) {
    Diag(kDiagError, "%s stride height above the kernel or a negative pad", layer_name_.c_str());
    return kSizeMismatch;
  }
  return StartHistory(b);
}

std::int32_t PoolingStreamingLayer::OutputRows(std::int32_t h) const {
  const std::int64_t t = static_cast<std::int64_t>(history_.Held()) + h;
  return t < kernel_h_ ? 0 : static_cast<std::int32_t>((t - kernel_h_) / stride_h_ + 1);
}

std::int32_t PoolingStreamingLayer::OutputCols(std::int32_t w) const {
  const std::int64_t u = static_cast<std::int64_t>(w) + pad_left_ + pad_right_;
  return u < kernel_w_ ? 0 : static_cast<std::int32_t>((u - kernel_w_) / stride_w_ + 1);
}

Status PoolingStreamingLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  if (top_type_ != 4) {
    Diag(kDiagError, "%s writes a float top only", layer_name_.c_str());
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  const Status status =
      top_blob_->AllocateZero(b.Num(), std::max(OutputRows(b.Height()), 1), OutputCols(b.Width()),
                              b.Channel(), top_type_, top_fl_, b.NumDims(), 0);
  if (status != kOk) return status;
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status PoolingStreamingLayer::Forward() {
  if (bottom_blob_ == nullptr || !history_.Started()) return kNotFound;
  const Blob& b = *bottom_blob_;
  if (b.DataType() != bottom_type_) return kTypeMismatch;
  if (b.Count() > 0 && b.Data() == nullptr) return kMemoryMissing;
  Status status = kOk;
  if (!history_.Fits(b)) {
    status = StartHistory(b);
    if (status != kOk) return status;
  }
  const std::int32_t h = b.Height();
  out_h_ = OutputRows(h);
  out_w_ = OutputCols(b.Width());
  Blob& t = *top_blob_;
  status = FitStreamTop(&t, b.Num(), out_h_, out_w_, b.Channel(), top_fl_, t.NumDims());
  if (status != kOk) return status;
  const std::int32_t rows = history_.Held() + h;
  // A buffer whose allocation failed keeps its shape but has no data.
  if (scratch_->Height() != rows || scratch_->Width() != b.Width() || scratch_->Num() != b.Num() ||
      scratch_->Channel() != b.Channel() ||
      (scratch_->ByteSize() > 0 && scratch_->Data() == nullptr)) {
    status =
        scratch_->AllocateZero(b.Num(), rows, b.Width(), b.Channel(), bottom_type_, b.Fl(), 4, 0);
    if (status != kOk) return status;
  }
  if (scratch_->ByteSize() > 0) history_.Gather(b, h, scratch_->Data());
  if (out_h_ == 0) {
    StreamingState::SetFlag(*this, 1);
  } else {
    StreamingState::SetFlag(*this, 0);
    const PoolGeometry g{kernel_h_, kernel_w_, stride_h_, stride_w_,   0,      pad_left_,
                         b.Num(),   rows,      b.Width(), b.Channel(), out_h_, out_w_};
    if (t.Count() > 0 && (pool_kind_ == "MAX" || pool_kind_ == "AVE")) {
      const bool max = pool_kind_ == "MAX";
      const float ave_scale = Pow2(-b.Fl());
      DispatchType(bottom_type_, kOk, [&](auto tag) {
        using In = decltype(tag);
        PoolToFloat<In>(g, scratch_->DataAs<In>(), t.DataAs<float>(), max, 1.0f, ave_scale);
        return kOk;
      });
    }
  }
  const std::int32_t keep = rows - out_h_ * stride_h_;
  const std::int32_t need = out_h_ > 0 ? kernel_h_ - stride_h_ + 1 : keep;
  return history_.Keep(b, h, keep, need);
}

void PoolingStreamingLayer::ResetState() {
  history_.Restart();
  SetNeedMoreInput(false);
}

}  // namespace ferrolin
