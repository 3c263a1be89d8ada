/*
 * Copies the chosen box, one channel run at a time, into a densely packed top and rescales the
 * values where another fraction length is asked for. ParseParam reads the box, BindBottom then
 * settles both fraction lengths, and Setup checks the box against the bottom before publishing the
 * top. The copy loops test no bounds themselves, so they depend on Setup having succeeded for the
 * bottom's present shape.
 */
#include "ferrolin/layers/crop_layer.h"

#include <cmath>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status CropLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  for (std::int32_t* f : {&hoffset_, &woffset_, &coffset_, &hcropsize_, &wcropsize_, &ccropsize_}) {
    reader.Int(f);
  }
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  // Remembering whether the integer was there tells an explicit 0 from a missing one, which
  // BindBottom replaces with the bottom's fraction length.
  has_top_fl_ = reader.Int(&top_fl_);
  return kOk;
}

Status CropLayer::BindBottom(const StoreHolder& store) {
  const Status status = SingleInputLayer::BindBottom(store);
  if (status != kOk) return status;
  bottom_fl_ = bottom_blob_->Fl();
  if (!has_top_fl_) top_fl_ = bottom_fl_;
  return kOk;
}

Status CropLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  // The sum is taken in 64 bits because an offset and a size of 2000000000 each would overflow 32
  // bits. A size of 0 passes and leads to an empty top.
  const auto inside = [](std::int32_t offset, std::int32_t size, std::int32_t extent) {
    return offset >= 0 && size >= 0 && static_cast<std::int64_t>(offset) + size <= extent;
  };
  if (!inside(hoffset_, hcropsize_, b.Height()) || !inside(woffset_, wcropsize_, b.Width()) ||
      !inside(coffset_, ccropsize_, b.Channel())) {
    NoteFailure("the crop of %d x %d x %d at %d, %d, %d (h, w, c) does not lie inside the bottom's "
                "%d x %d x %d",
                hcropsize_, wcropsize_, ccropsize_, hoffset_, woffset_, coffset_, b.Height(),
                b.Width(), b.Channel());
    return kSizeMismatch;
  }
  const Status status = PublishTop(store, b.Num(), hcropsize_, wcropsize_, ccropsize_,
                                   b.DataType(), top_fl_, b.NumDims(), IsConstant() ? 1 : 0);
  if (status != kOk) return status;
  // A constant bottom is cropped during setup, so a failure in Forward becomes the result of
  // Setup.
  return IsConstant() ? Forward() : kOk;
}

template <typename T>
void CropLayer::CropFixed() {
  const Blob& b = *bottom_blob_;
  const bool rescale = has_top_fl_ && top_fl_ != bottom_fl_;
  const float scale = std::pow(2.0f, static_cast<float>(FlDifference(std::int64_t{top_fl_} - bottom_fl_)));
  // The clamp is symmetric: -127 to 127 for int8 and -2047 to 2047 for int16. Going from fraction
  // length 7 to 8 doubles the values, so an int8 100 becomes 200 and is stored as 127.
  const std::int32_t limit = sizeof(T) == 1 ? 127 : 2047;
  const T* x = b.DataAs<T>();
  T* y = top_blob_->DataAs<T>();
  for (std::int64_t n = 0; n < b.Num(); ++n) {
    for (std::int32_t j = 0; j < hcropsize_; ++j) {
      for (std::int32_t i = 0; i < wcropsize_; ++i) {
        // Channels vary fastest, then columns, rows and images. With width 10, 4 channels, offsets
        // 2, 3, 1 (h, w, c) and j = 1, i = 0 in the first image, the run starts at (3 * 10 + 3) *
        // 4 + 1 = 133.
        const T* run = x + ((n * b.Height() + hoffset_ + j) * b.Width() + woffset_ + i) *
                               b.Channel() + coffset_;
        if (!rescale) {
          // Without a rescale the values are copied unclamped, so an int8 -128 survives here.
          std::memcpy(y, run, sizeof(T) * static_cast<size_t>(ccropsize_));
        } else {
          for (std::int32_t k = 0; k < ccropsize_; ++k) {
            std::int32_t v = RoundHalfUp(static_cast<float>(run[k]) * scale);
            v = v > limit ? limit : (v < -limit ? -limit : v);
            y[k] = static_cast<T>(v);
          }
        }
        y += ccropsize_;
      }
    }
  }
}

void CropLayer::CropFloat() {
  const Blob& b = *bottom_blob_;
  // Floats are scaled only when the converted element size is not 4. They are neither rounded nor
  // clamped.
  const bool rescale = top_fl_ != bottom_fl_ && b.ConvertedElemSize() != 4;
  const float scale = Pow2(FlDifference(std::int64_t{top_fl_} - bottom_fl_));
  const float* x = b.DataAs<float>();
  float* y = top_blob_->DataAs<float>();
  for (std::int64_t n = 0; n < b.Num(); ++n) {
    for (std::int32_t j = 0; j < hcropsize_; ++j) {
      for (std::int32_t i = 0; i < wcropsize_; ++i) {
        const float* run = x + ((n * b.Height() + hoffset_ + j) * b.Width() + woffset_ + i) *
                                   b.Channel() + coffset_;
        for (std::int32_t k = 0; k < ccropsize_; ++k) y[k] = rescale ? run[k] * scale : run[k];
        y += ccropsize_;
      }
    }
  }
}

Status CropLayer::Forward() {
  // Tested before the pointers, so an empty top succeeds even without memory.
  if (top_blob_->Count() == 0) return kOk;
  if (bottom_blob_->Data() == nullptr || top_blob_->Data() == nullptr) return kMemoryMissing;
  switch (bottom_blob_->DataType()) {
    case 1: CropFixed<std::int8_t>(); break;
    case 2: CropFixed<std::int16_t>(); break;
    case 4: CropFloat(); break;
    default: break;
  }
  return kOk;
}

void CropLayer::CheckParam() {
  ReportParamChecks(layer_name_, {{!layer_name_.empty(), "layer_name_.size() != 0"},
                                  {!bottom_blob_name_.empty(), "bottom_blob_name_.size() != 0"},
                                  {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                                  {hoffset_ >= 0, "hoffset_ >= 0"},
                                  {woffset_ >= 0, "woffset_ >= 0"},
                                  {coffset_ >= 0, "coffset_ >= 0"},
                                  {hcropsize_ > 0, "hcropsize_ > 0"},
                                  {wcropsize_ > 0, "wcropsize_ > 0"},
                                  {ccropsize_ > 0, "ccropsize_ > 0"}});
}

}  // namespace ferrolin
