#include "ferrolin/layers/pooling_layer.h"

#include <cmath>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {
namespace {

// A top the net places in its arena (its bytes are OutputBytes).
Status ShapePooledTop(const StoreHolder& store, const Blob& bottom, Blob* top,
                      const std::string& top_name, const PoolGeometry& g, std::int32_t type,
                      std::int32_t fl) {
  top->Reshape(g.n, g.out_h, g.out_w, g.channels, type, fl, bottom.NumDims(), 0);
  store->SetBlob(top_name + "_output", top);
  return kOk;
}

// The checks every pooling line shares before its top is shaped; a maximum
// over another type than the top's is only reported.
Status CheckWindow(const std::string& layer, std::int32_t kh, std::int32_t kw, std::int32_t sh,
                   std::int32_t sw, const std::string& kind, std::int32_t bottom_type,
                   std::int32_t top_type) {
  if (kh < 1 || kw < 1 || sh < 1 || sw < 1) {
    Diag(kDiagError, "%s pooling needs kernels and strides of at least 1", layer.c_str());
    return kTypeMismatch;
  }
  if (kind == "MAX" && bottom_type != top_type) {
    Diag(kDiagError, "MAX Pooling only supports bottom and top data type same!!!");
  }
  return kOk;
}

// The first two lines of a failed parameter check; the caller adds its own.
void ReportPoolingParams(const std::string& layer, const Blob* bottom) {
  Diag(kDiagError, "%s parameters error.", layer.c_str());
  Diag(kDiagError, "bottom w = %d, h = %d", bottom ? bottom->Width() : 0,
       bottom ? bottom->Height() : 0);
}

// The bottom is still the one Setup shaped the windows for.
bool SameShape(const PoolGeometry& g, const Blob& b) {
  return g.n == b.Num() && g.in_h == b.Height() && g.in_w == b.Width() && g.channels == b.Channel();
}

Status CheckExtents(const std::string& layer, const PoolGeometry& g) {
  if (g.out_h < 1 || g.out_w < 1) {
    Diag(kDiagError, "%s pooling window does not fit the bottom", layer.c_str());
    return kSizeMismatch;
  }
  return kOk;
}

}  // namespace

std::int32_t PooledExtent(std::int32_t in, std::int64_t pads, std::int32_t kernel,
                          std::int32_t stride, PoolRounding rounding) {
  const std::int64_t span = static_cast<std::int64_t>(in) + pads - kernel;
  std::int64_t out;
  if (rounding == PoolRounding::kCeil) {
    out = static_cast<std::int64_t>(
              std::ceil(static_cast<float>(span) / static_cast<float>(stride))) +
          1;
  } else {
    out = span / stride + 1;
  }
  return out < 1 || out > INT32_MAX ? -1 : static_cast<std::int32_t>(out);
}

void PoolBottomToFloat(const PoolGeometry& g, const Blob& bottom, const std::string& kind,
                       float max_scale, float* out) {
  if (kind != "MAX" && kind != "AVE") return;
  const bool max = kind == "MAX";
  const float ave_scale = Pow2(-bottom.Fl());
  DispatchType(bottom.DataType(), kOk, [&](auto tag) {
    using In = decltype(tag);
    PoolToFloat<In>(g, bottom.DataAs<In>(), out, max, max_scale, ave_scale);
    return kOk;
  });
}

PoolingLayer::PoolingLayer() : SingleInputLayer(BindMessage::kBottomError) {
  top_type_ = 0;
  top_fl_ = 0;
}

void PoolingLayer::ReadFields(LineReader& reader) {
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  for (std::int32_t* v :
       {&kernel_h_, &kernel_w_, &stride_h_, &stride_w_, &pad_h_, &pad_w_, &top_type_, &top_fl_}) {
    reader.Int(v);
  }
  reader.Word(&pool_kind_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
}

Status PoolingLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadFields(reader);
  return kOk;
}

Status PoolingDownLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadFields(reader);
  reader.Word(&global_word_);
  return kOk;
}

Status PoolingLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  Status status = CheckWindow(layer_name_, kernel_h_, kernel_w_, stride_h_, stride_w_, pool_kind_,
                              b.DataType(), top_type_);
  if (status != kOk) return status;
  if ((top_type_ == 1 || top_type_ == 2) && b.DataType() != top_type_) {
    Diag(kDiagError, "%s int8/int16 pooling needs a bottom of the top's type", layer_name_.c_str());
    return kTypeMismatch;
  }
  geometry_ = PoolGeometry{kernel_h_, kernel_w_,  stride_h_, stride_w_,   pad_h_, pad_w_,
                           b.Num(),   b.Height(), b.Width(), b.Channel(), 0,      0};
  geometry_.out_h = PooledExtent(b.Height(), 2 * static_cast<std::int64_t>(pad_h_), kernel_h_,
                                 stride_h_, Rounding());
  geometry_.out_w = PooledExtent(b.Width(), 2 * static_cast<std::int64_t>(pad_w_), kernel_w_,
                                 stride_w_, Rounding());
  status = CheckExtents(layer_name_, geometry_);
  if (status != kOk) return status;
  return ShapePooledTop(store, b, top_blob_, top_blob_name_, geometry_, top_type_, top_fl_);
}

Status PoolingLayer::Forward() {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (top_type_ != 1 && top_type_ != 2 && top_type_ != 4) return kTypeMismatch;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  if (!SameShape(geometry_, b)) return kSizeMismatch;
  if (top_type_ == 4) {
    PoolBottomToFloat(geometry_, b, pool_kind_, Pow2(-b.Fl()), t.DataAs<float>());
    return kOk;
  }
  if (pool_kind_ != "MAX" && pool_kind_ != "AVE") return kOk;
  // Setup refused a bottom of another type.
  const bool max = pool_kind_ == "MAX";
  const std::int32_t shift = FlDifference(std::int64_t{top_fl_} - b.Fl());
  if (top_type_ == 1) {
    PoolFixed<std::int8_t>(geometry_, b.DataAs<std::int8_t>(), t.DataAs<std::int8_t>(), max, shift,
                           IsGlobalPooling());
  } else {
    PoolFixed<std::int16_t>(geometry_, b.DataAs<std::int16_t>(), t.DataAs<std::int16_t>(), max,
                            shift, IsGlobalPooling());
  }
  return kOk;
}

void PoolingLayer::CheckParam() {
  const bool ok = kernel_h_ != 0 && stride_h_ != 0 && pad_h_ == pad_w_ &&
                  (top_type_ == 1 || top_type_ == 2 || top_type_ == 4) && !layer_name_.empty() &&
                  !top_blob_name_.empty() && !bottom_blob_name_.empty() && !pool_kind_.empty();
  if (ok) return;
  ReportPoolingParams(layer_name_, bottom_blob_);
  Diag(kDiagError, "kernel = %d, stride = %d, pad = %d, top = %d, pooling = %s", kernel_h_,
       stride_h_, pad_h_, top_type_, pool_kind_.c_str());
}

PoolingV2Layer::PoolingV2Layer() : SingleInputLayer(BindMessage::kBottomError) {
  top_type_ = 0;
  top_fl_ = 0;
}

Status PoolingV2Layer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  for (std::int32_t* v : {&kernel_h_, &kernel_w_, &stride_h_, &stride_w_, &pad_top_, &pad_bottom_,
                          &pad_left_, &pad_right_, &top_type_, &top_fl_}) {
    reader.Int(v);
  }
  reader.Word(&pool_kind_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  return kOk;
}

Status PoolingV2Layer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  Status status = CheckWindow(layer_name_, kernel_h_, kernel_w_, stride_h_, stride_w_, pool_kind_,
                              b.DataType(), top_type_);
  if (status != kOk) return status;
  geometry_ = PoolGeometry{kernel_h_, kernel_w_,  stride_h_, stride_w_,   pad_top_, pad_left_,
                           b.Num(),   b.Height(), b.Width(), b.Channel(), 0,        0};
  geometry_.out_h = PooledExtent(b.Height(), static_cast<std::int64_t>(pad_top_) + pad_bottom_,
                                 kernel_h_, stride_h_, PoolRounding::kFloor);
  geometry_.out_w = PooledExtent(b.Width(), static_cast<std::int64_t>(pad_left_) + pad_right_,
                                 kernel_w_, stride_w_, PoolRounding::kFloor);
  status = CheckExtents(layer_name_, geometry_);
  if (status != kOk) return status;
  return ShapePooledTop(store, b, top_blob_, top_blob_name_, geometry_, top_type_, top_fl_);
}

Status PoolingV2Layer::Forward() {
  if (top_type_ != 4) return kTypeMismatch;
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  if (!SameShape(geometry_, b)) return kSizeMismatch;
  PoolBottomToFloat(geometry_, b, pool_kind_, 1.0f, t.DataAs<float>());
  return kOk;
}

void PoolingV2Layer::CheckParam() {
  const bool ok = kernel_h_ != 0 && stride_h_ != 0 &&
                  (top_type_ == 1 || top_type_ == 2 || top_type_ == 4) && !layer_name_.empty() &&
                  !top_blob_name_.empty() && !bottom_blob_name_.empty() && !pool_kind_.empty();
  if (ok) return;
  ReportPoolingParams(layer_name_, bottom_blob_);
  Diag(kDiagError,
       "kernel = %d, stride = %d, top_pad = %d, bottom_pad = %d, left_pad = %d, right_pad = %d, "
       "top = %d, pooling = %s",
       kernel_h_, stride_h_, pad_top_, pad_bottom_, pad_left_, pad_right_, top_type_,
       pool_kind_.c_str());
}

}  // namespace ferrolin
