/*
 * Resizes images by separable lookup tables: for each output row and column, Setup stores a source
 * index and the fraction towards the next one. Forward only hands these tables to the nearest or
 * linear kernel, so Setup must run again whenever the bottom's shape changes. OutputSize is
 * virtual, so a derived layer can choose another target size while sharing the tail parsing, the
 * tables and the kernels.
 */
#include "ferrolin/layers/upsample2_layer.h"

#include <cmath>
#include <cstdlib>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/upsample_layer.h"

namespace ferrolin {

void Upsample2Layer::ReadTail(LineReader& reader) {
  reader.Word(&mode_);
  // Matching is case-sensitive, and an unknown mode falls back to nearest.
  if (mode_ != "nearest" && mode_ != "linear") mode_ = "nearest";
  reader.Flag(&align_corners_);
  reader.Flag(&half_pixel_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  top_blob_name_ = ResampleTopName(layer_name_, top_blob_name_);
}

Status Upsample2Layer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  if (reader.Word(&word)) {
    char* end = nullptr;
    const float s = std::strtof(word.c_str(), &end);
    // An unchanged end pointer means no number was read. Such a word, or an infinite or NaN
    // factor, becomes 0 and selects the stored output size in OutputSize.
    scale_ = end != word.c_str() && std::isfinite(s) ? s : 0.0f;
  }
  ReadTail(reader);
  return kOk;
}

bool Upsample2Layer::OutputSize(std::int32_t* h, std::int32_t* w) const {
  if (!(scale_ > 0.0f)) {
    *h = out_h_;
    *w = out_w_;
    return true;
  }
  // Adding 0.5 before truncation rounds to the nearest integer: 3 * 1.5 + 0.5 = 5.
  const float fh = static_cast<float>(bottom_blob_->Height()) * scale_ + 0.5f;
  const float fw = static_cast<float>(bottom_blob_->Width()) * scale_ + 0.5f;
  // The test precedes the casts because converting a float beyond the int32 range is undefined.
  // Its negated form also rejects NaN.
  if (!(fh < kMaxResampleExtent + 1.0f) || !(fw < kMaxResampleExtent + 1.0f)) return false;
  *h = static_cast<std::int32_t>(fh);
  *w = static_cast<std::int32_t>(fw);
  return true;
}

void Upsample2Layer::BuildAxis(ResampleAxis* axis, std::int32_t in, std::int32_t out) const {
  axis->Clear();
  const float step = align_corners_ && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                               : static_cast<float>(in) / static_cast<float>(out);
  for (std::int32_t o = 0; o < out; ++o) {
    const float p = half_pixel_ ? static_cast<float>((o + 0.5) * step - 0.5)
                                : static_cast<float>(o) * step;
    auto s = static_cast<std::int32_t>(std::floor(p));
    float f = p - static_cast<float>(s);
    // With either switch on, nearest rounds to the closer pixel, halves going up; with both off it
    // takes the floor. Position 0.8 gives column 1 when aligned.
    if (mode_ == "nearest" && (align_corners_ || half_pixel_) && f >= 0.5f) ++s;
    // Half-pixel positions can start below zero: at factor 2 the first is -0.25, with floor -1 and
    // fraction 0.75. Both are reset so that the edge pixel is used unblended.
    if (s < 0) {
      s = 0;
      f = 0.0f;
    }
    // The last pixel has no right neighbour, so its fraction must be 0. With in = 3, position 2.25
    // becomes index 2.
    if (s >= in - 1) {
      s = in - 1;
      f = 0.0f;
    }
    axis->Add(s, f);
  }
}

Status Upsample2Layer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  std::int32_t h = 0, w = 0;
  // The bottom's extents are tested before OutputSize runs. If either step fails, h and w are
  // still 0 and the message prints them so.
  if (b.Height() > kMaxResampleExtent || b.Width() > kMaxResampleExtent || !OutputSize(&h, &w) ||
      h < 0 || w < 0 || h > kMaxResampleExtent || w > kMaxResampleExtent) {
    NoteFailure("%d x %d resampled to %d x %d leaves the extents of at most %d", b.Height(),
                b.Width(), h, w, kMaxResampleExtent);
    return kSizeMismatch;
  }
  // An empty axis has no valid source index: the clamp to in - 1 would store -1.
  if ((h > 0 || w > 0) && (b.Height() == 0 || b.Width() == 0)) {
    NoteFailure("an empty %d x %d bottom cannot be resampled to %d x %d", b.Height(), b.Width(), h,
                w);
    return kSizeMismatch;
  }
  const Status status =
      PublishTop(store, b.Num(), h, w, b.Channel(), b.DataType(), b.Fl(), b.NumDims(), 0);
  if (status != kOk) return status;
  BuildAxis(&rows_, b.Height(), h);
  BuildAxis(&cols_, b.Width(), w);
  runs_ = ResampleRuns(cols_.index);
  return kOk;
}

Status Upsample2Layer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Count() == 0 || b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  // The kernels take one table entry per output row and column, so tables built for another shape
  // are refused.
  if (rows_.index.size() != static_cast<size_t>(t.Height()) ||
      cols_.index.size() != static_cast<size_t>(t.Width())) {
    return kSizeMismatch;
  }
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    if (mode_ == "nearest") {
      ResampleNearest(b.DataAs<T>(), t.DataAs<T>(), b.Num(), b.Height(), b.Width(), b.Channel(),
                      rows_.index, cols_.index, runs_);
    } else {
      ResampleLinear(b.DataAs<T>(), t.DataAs<T>(), b.Num(), b.Height(), b.Width(), b.Channel(),
                     rows_, cols_, false);
    }
    return kOk;
  });
}

}  // namespace ferrolin
