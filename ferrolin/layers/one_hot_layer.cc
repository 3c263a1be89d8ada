/*
 * Expands each index into a row of depth_ floats. Setup validates the line against the bottom,
 * works out top_shape_ and sets ready_ as its last act; Forward refuses to run without it. Setup
 * shapes the top for an axis in other places too, but Forward encodes only along the last one.
 */
#include "ferrolin/layers/one_hot_layer.h"

#include <cmath>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

// With depth 4, 2.7 truncates to 2 and gives off, off, on, off, while -0.5 truncates to 0 and
// selects class 0. A negative index or one of at least depth matches no k, so its row is all off.
// The range test must precede the cast, which is undefined for floats that do not fit.
template <typename T>
void Encode(const T* x, float* y, std::int64_t n, std::int32_t depth, float on, float off) {
  for (std::int64_t p = 0; p < n; ++p) {
    std::int64_t v = -1;
    if constexpr (std::is_same_v<T, float>) {
      // Truncation toward zero; what has no integer value selects nothing.
      if (std::isfinite(x[p]) && std::fabs(x[p]) < 2147483648.0f) v = static_cast<std::int64_t>(x[p]);
    } else {
      v = x[p];
    }
    for (std::int32_t k = 0; k < depth; ++k) y[p * depth + k] = k == v ? on : off;
  }
}

}  // namespace

Status OneHotLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Int(&depth_);
  reader.Int(&axis_);
  // Read as integers and then converted, so a line can give only whole on and off values.
  std::int32_t on = 1, off = 0;
  reader.Int(&on);
  reader.Int(&off);
  on_value_ = static_cast<float>(on);
  off_value_ = static_cast<float>(off);
  reader.Int(&input_ndim_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

Status OneHotLayer::Setup(const StoreHolder& store) {
  // Cleared first, so a failed repeat of Setup also blocks Forward.
  ready_ = false;
  if (bottom_blob_ == nullptr) return kNotFound;
  if (input_ndim_ > 3) {
    Diag(kDiagError,
         "ERROR!! One-hot encoding with tensor's dimension greater than 3 is not supported yet!");
    return kTypeMismatch;
  }
  if (input_ndim_ < 1 || top_type_ != 4 || depth_ < 0) {
    NoteFailure("needs 1 to 3 input dimensions, a float top and a depth of at least 0: %d, data "
                "type %d, depth %d",
                input_ndim_, top_type_, depth_);
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  const std::int32_t in[4] = {b.Num(), b.Height(), b.Width(), b.Channel()};
  // The index tensor is right-aligned in n, h, w, c: two input dimensions give first = 2, so n and
  // h must be 1.
  const std::int32_t first = 4 - input_ndim_;
  for (std::int32_t a = 0; a < first; ++a) {
    if (in[a] != 1) {
      NoteFailure("the bottom %d x %d x %d x %d (n, h, w, c) has more than %d dimensions", in[0],
                  in[1], in[2], in[3], input_ndim_);
      return kTypeMismatch;
    }
  }
  ndim_ = input_ndim_ + 1;
  if (axis_ == -1 || axis_ == input_ndim_) {
    top_shape_[3] = depth_;
    // Moves the index axes one place left to make room for the depth: 1 x 1 x 5 x 7 with depth 10
    // becomes 1 x 5 x 7 x 10.
    for (std::int32_t a = first; a <= 3; ++a) top_shape_[a - 1] = in[a];
  } else {
    std::vector<std::int32_t> dims(in + first, in + 4);
    // An axis out of range is clamped to the nearest end. For the same bottom, axis 0 gives 10, 5,
    // 7, right-aligned as 1 x 10 x 5 x 7.
    const std::int32_t at = axis_ < 0 ? 0 : (axis_ > input_ndim_ ? input_ndim_ : axis_);
    dims.insert(dims.begin() + at, depth_);
    for (size_t i = 0; i < dims.size(); ++i) top_shape_[4 - dims.size() + i] = dims[i];
  }
  if (Blob::ShapeBytes(top_shape_[0], top_shape_[1], top_shape_[2], top_shape_[3], 4) < 0) {
    NoteFailure("depth %d makes a top of %d x %d x %d x %d, larger than a blob can be", depth_,
                top_shape_[0], top_shape_[1], top_shape_[2], top_shape_[3]);
    return kSizeMismatch;
  }
  // The blob keeps four dimensions: its rules do not foresee an index
  // extent in w below four; Ndim() reports the encoding's own count.
  const Status status = PublishTop(store, top_shape_[0], top_shape_[1], top_shape_[2],
                                   top_shape_[3], 4, top_fl_, 4, 0);
  top_blob_->SetConvertedElemSize(0);
  if (status != kOk) return status;
  ready_ = true;
  return kOk;
}

Status OneHotLayer::Forward() {
  if (!ready_) return kTypeMismatch;
  if (axis_ != -1 && axis_ != input_ndim_) {
    Diag(kDiagError, "ERROR!! One-hot not in the last dim is not supported yet!");
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  // Dividing the top's count, instead of multiplying the bottom's by the depth, cannot overflow.
  if (t.Count() / (depth_ == 0 ? 1 : depth_) < b.Count()) return kSizeMismatch;
  return DispatchType(b.DataType(), kTypeMismatch, [&](auto tag) {
    using T = decltype(tag);
    Encode(b.DataAs<T>(), t.DataAs<float>(), b.Count(), depth_, on_value_, off_value_);
    return kOk;
  });
}

void OneHotLayer::CheckParam() {
  // ndim_ is worked out in Setup; before that the check runs against its initial 4.
  ReportParamChecks(layer_name_, {{axis_ >= -1 && axis_ < ndim_, "axis_ >= -1 && axis_ < Ndim_"}});
}

}  // namespace ferrolin
