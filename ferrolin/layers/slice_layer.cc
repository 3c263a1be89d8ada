/*
 * Copies each top's stretch of the bottom along one axis, shifting values between fraction lengths
 * on the way. ParseParam keeps the cuts of the line in given_points_; Setup turns them, or an
 * equal division of the current extent, into slice_point_, and Forward and Backward read that as
 * start offsets. BindBottom and a successful Setup therefore come before Forward. Equal channel
 * parts are the exception: they leave slice_point_ empty, and Forward works out the starts from
 * the tops' channel counts.
 */
#include "ferrolin/layers/slice_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status SliceLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Word(&bottom_blob_name_);
  reader.Int(&slice_axis_);
  std::int32_t k = 0;
  reader.Int(&k);
  given_points_.clear();
  // The count is bounded before it drives the loop below. A bad list is only remembered here:
  // parsing still answers kOk, and Setup turns the flag into kSizeMismatch.
  lists_ok_ = k >= 0 && k <= kMaxListedBottoms;
  if (!lists_ok_) return kOk;
  // The line names only the inner cuts, so the 0 turns k points into k + 1 starts, one per top:
  // points 3 and 7 become {0, 3, 7} for three tops.
  if (k > 0) given_points_.push_back(0);
  for (std::int32_t i = 0; i < k; ++i) {
    std::int32_t p = 0;
    if (reader.Int(&p)) given_points_.push_back(p);
  }
  if (!ReadTopList(reader, &top_blob_names_, &top_blob_fl_, &top_blobs_)) lists_ok_ = false;
  slice_point_ = given_points_;
  return kOk;
}

Status SliceLayer::BindBottom(const StoreHolder& store) {
  const Status status =
      ferrolin::BindBottom(store, BindMessage::kPlain, layer_name_, bottom_blob_name_, &bottom_blob_);
  if (status != kOk) return status;
  if (bottom_blob_->AllocFlag() == 1) SetConstant(true);
  for (size_t i = 0; i < top_blobs_.size(); ++i) {
    top_blobs_[i]->SetOwner(this, static_cast<std::int32_t>(i));
  }
  gradient_ = std::make_unique<Blob>();
  return kOk;
}

// The default stands for axis 3 only because Setup turns down other values before calling this.
std::int32_t SliceLayer::AxisExtent() const {
  switch (slice_axis_) {
    case 1: return bottom_blob_->Channel();
    case 2: return bottom_blob_->Height();
    default: return bottom_blob_->Width();
  }
}

Status SliceLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  if (slice_axis_ < 1 || slice_axis_ > 3) {
    NoteFailure("axis %d is not one of 1 to 3", slice_axis_);
    return kTypeMismatch;
  }
  const size_t tops = top_blobs_.size();
  // The loops below index sizes, points, fraction lengths and tops with one j, so the lists must
  // agree in length first.
  if (!lists_ok_ || tops == 0 || top_blob_fl_.size() != tops ||
      (!given_points_.empty() && given_points_.size() != tops)) {
    CheckParam();
    return kSizeMismatch;
  }
  const std::int32_t extent = AxisExtent();
  const auto count = static_cast<std::int32_t>(tops);
  // The extent of every top along the axis.
  std::vector<std::int32_t> sizes(tops);
  if (given_points_.empty()) {
    slice_point_.clear();
    // The division truncates. An extent of 10 over three tops gives part = 3: rows or columns
    // start at 0, 3, 6 with sizes 3, 3, 4, while channels get 3, 3, 3 and the tenth channel goes
    // to no top.
    const std::int32_t part = extent / count;
    for (std::int32_t j = 0; j < count; ++j) {
      if (slice_axis_ != 1) slice_point_.push_back(j * part);
      sizes[j] = slice_axis_ != 1 && j == count - 1 ? extent - j * part : part;
    }
  } else {
    slice_point_ = given_points_;
    for (size_t j = 0; j < tops; ++j) {
      const std::int32_t start = slice_point_[j];
      const std::int32_t end = j + 1 < tops ? slice_point_[j + 1] : extent;
      // Each top ends where the next one starts, the last at the extent. {0, 3, 7} on an extent of
      // 10 gives sizes 3, 4, 3; on an extent of 7 the last top would be empty and is refused.
      if (start < 0 || end <= start || end > extent) {
        NoteFailure("top %zu would run from %d to %d of an axis of %d", j, start, end, extent);
        slice_point_.clear();
        return kSizeMismatch;
      }
      sizes[j] = end - start;
    }
  }
  const Blob& b = *bottom_blob_;
  for (size_t j = 0; j < tops; ++j) {
    const std::int32_t h = slice_axis_ == 2 ? sizes[j] : b.Height();
    const std::int32_t w = slice_axis_ == 3 ? sizes[j] : b.Width();
    const std::int32_t c = slice_axis_ == 1 ? sizes[j] : b.Channel();
    Blob& top = *top_blobs_[j];
    top.Reshape(b.Num(), h, w, c, b.DataType(), top_blob_fl_[j], b.NumDims(), b.AllocFlag());
    if (b.AllocFlag() == 1 && top.ByteSize() > 0 && top.Data() == nullptr) return kMemoryMissing;
    store->SetBlob(top_blob_names_[j] + "_output", &top);
    top.SetConvertedElemSize(b.ConvertedElemSize());
  }
  // A constant bottom already holds its values, so the tops are filled once here; that is why the
  // loop above insists on their memory.
  return IsConstant() ? Forward() : kOk;
}

Status SliceLayer::Forward() {
  const Blob& b = *bottom_blob_;
  if (b.Count() == 0) return kOk;
  if (b.Data() == nullptr) return kMemoryMissing;
  // All tops are checked before the first copy, so a missing one leaves none of them half written.
  for (const auto& t : top_blobs_) {
    if (t->Count() > 0 && t->Data() == nullptr) return kMemoryMissing;
  }
  const std::int64_t n = b.Num(), h = b.Height(), w = b.Width(), c = b.Channel();
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    const T* x = b.DataAs<T>();
    for (size_t j = 0; j < top_blobs_.size(); ++j) {
      Blob& top = *top_blobs_[j];
      T* y = top.DataAs<T>();
      // The difference is per top: a bottom with fraction length 4 and a top with 6 give d = 2,
      // and equal lengths give 0.
      const std::int32_t d = FlDifference(std::int64_t{top.Fl()} - b.Fl());
      if (slice_axis_ == 1) {
        const std::int64_t cj = top.Channel();
        const std::int64_t start = slice_point_.empty() ? j * cj : slice_point_[j];
        // Channels lie innermost, so a channel slice is one short run per pixel. With c = 10,
        // start = 3 and cj = 4, pixel 2 reads elements 23 to 26 and writes 8 to 11.
        for (std::int64_t p = 0; p < n * h * w; ++p) MoveFixedRun(x + p * c + start, y + p * cj, cj, d);
      } else if (slice_axis_ == 2) {
        // Whole rows are contiguous within an image, so one run per image is enough; a column
        // slice below needs one run per row.
        const std::int64_t run = static_cast<std::int64_t>(top.Height()) * w * c;
        const std::int64_t start = slice_point_[j] * w * c;
        for (std::int64_t i = 0; i < n; ++i) MoveFixedRun(x + i * h * w * c + start, y + i * run, run, d);
      } else {
        const std::int64_t run = static_cast<std::int64_t>(top.Width()) * c;
        const std::int64_t start = slice_point_[j] * c;
        for (std::int64_t row = 0; row < n * h; ++row) {
          MoveFixedRun(x + row * w * c + start, y + row * run, run, d);
        }
      }
    }
    return kOk;
  });
}

std::vector<Edge> SliceLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  *status = kTypeMismatch;
  // Given points are required because slice_point_ is indexed directly below, and it is empty for
  // equal channel parts.
  if (slice_axis_ != 1 || given_points_.empty() || bottom_blob_ == nullptr || !gradient_ ||
      grads.size() < top_blobs_.size() || grads.empty() || grads[0] == nullptr ||
      grads[0]->DataType() != 4 || bottom_blob_->DataType() != 4) {
    return {};
  }
  for (size_t j = 0; j < top_blobs_.size(); ++j) {
    // A gradient may be larger than its top, since only the top's count is read from it.
    if (grads[j] == nullptr || grads[j]->DataType() != 4 ||
        grads[j]->Count() < top_blobs_[j]->Count() || grads[j]->Data() == nullptr) {
      *status = kSizeMismatch;
      return {};
    }
  }
  const Status shaped = gradient_->ReshapeLike(*bottom_blob_, false);
  if (shaped != kOk) {
    *status = shaped;
    return {};
  }
  const std::int64_t c = gradient_->Channel();
  const std::int64_t pixels = c == 0 ? 0 : gradient_->Count() / c;
  float* out = gradient_->DataAs<float>();
  for (std::int64_t p = 0; p < pixels; ++p) {
    for (size_t j = 0; j < top_blobs_.size(); ++j) {
      const std::int64_t cj = top_blobs_[j]->Channel();
      // This reverses the channel runs of Forward: with starts {0, 3, 7} and c = 10, pixel 1 is
      // filled from offsets 10, 13 and 17.
      std::memcpy(out + p * c + slice_point_[j], grads[j]->DataAs<float>() + p * cj,
                  sizeof(float) * static_cast<size_t>(cj));
    }
  }
  *status = kOk;
  // The edge carries a plain pointer; the layer keeps the gradient blob, and the next Backward
  // writes into the same one.
  return {Edge(bottom_blob_, gradient_.get())};
}

std::int32_t SliceLayer::OutputBytes() { return TopListBytes(top_blobs_); }

void SliceLayer::SetOutputData(void* data) { PlaceTopList(top_blobs_, data); }

// This only reports and returns nothing, so Setup gives its own status after calling it.
void SliceLayer::CheckParam() {
  const size_t points = given_points_.size();
  const size_t tops = top_blobs_.size();
  ReportParamChecks(
      layer_name_,
      {{(points != 0 && points == tops) || points == 0,
        "((slice_point_.size() != 0) && (slice_point_.size() == top_blobs_.size())) || "
        "slice_point_.size() == 0"},
       {slice_axis_ == 1 || slice_axis_ == 2 || slice_axis_ == 3,
        "slice_axis_ == 1 || slice_axis_ == 2 || slice_axis_ == 3"},
       {tops > 1, "top_blobs_.size() > 1"},
       {tops == top_blob_fl_.size(), "top_blobs_.size() == top_blob_fl_.size()"}});
}

}  // namespace ferrolin
