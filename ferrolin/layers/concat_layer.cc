/*
 * Joins bottoms along the channels, so that each top pixel holds the channels of every bottom in
 * list order, and splits the top's gradient the same way in Backward. Setup fixes the shapes, and
 * Forward then picks between a threaded plain copy and a single loop that rescales fixed-point
 * values held as floats. Bottoms, their names and their gradient blobs are matched by index.
 * Constant bottoms make Setup allocate the top and run Forward itself; otherwise the top needs a
 * buffer before Forward is called.
 */
#include "ferrolin/layers/concat_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/parallel_loop.h"

namespace ferrolin {

namespace {

// Copies whole top rows [start, end) of every image: each pixel takes the
// channels of every bottom in turn.
class ConcatRows : public ThreadLoopBody {
 public:
  ConcatRows(const std::vector<Blob*>& bottoms, float* top, std::int32_t w, std::int32_t c)
      : bottoms_(bottoms), top_(top), w_(w), c_(c) {}

  // The range counts rows within an image, and each call covers those rows in all images. With h =
  // 4 and 2 images, the range [2, 4) writes rows 2, 3, 6 and 7 of the whole blob. Calls with
  // disjoint ranges therefore never write the same floats, and no lock is needed.
  void operator()(const Range& range) const override {
    const std::int32_t images = bottoms_[0]->Num();
    const std::int32_t h = bottoms_[0]->Height();
    if (bottoms_.size() == 2) {
      TwoBottoms(range, images, h);
      return;
    }
    bool narrow = true;
    // Narrow bottoms are copied by a plain loop, others by memcpy, with the same result. A single
    // bottom of 8 or more channels switches all of them to memcpy.
    for (const Blob* b : bottoms_) narrow = narrow && b->Channel() < 8;
    for (std::int32_t n = 0; n < images; ++n) {
      for (std::int32_t y = range.start; y < range.end; ++y) {
        for (std::int32_t x = 0; x < w_; ++x) {
          // The position is worked out afresh and not carried over, so a range can start at any
          // row. For n = 1, h = 4, y = 2, w = 5, x = 3 it is (4 + 2) * 5 + 3 = 33. The cast keeps
          // the product in 64 bits.
          const std::int64_t pixel = (static_cast<std::int64_t>(n) * h + y) * w_ + x;
          float* out = top_ + pixel * c_;
          for (const Blob* b : bottoms_) {
            const std::int32_t c = b->Channel();
            const float* in = b->DataAs<float>() + pixel * c;
            if (narrow) {
              for (std::int32_t k = 0; k < c; ++k) out[k] = in[k];
            } else {
              std::memcpy(out, in, sizeof(float) * static_cast<size_t>(c));
            }
            out += c;
          }
        }
      }
    }
  }

 private:
  // Gives the same layout as the general loop, but reads channel counts and data pointers once
  // instead of at every pixel.
  void TwoBottoms(const Range& range, std::int32_t images, std::int32_t h) const {
    const std::int32_t c0 = bottoms_[0]->Channel();
    const std::int32_t c1 = bottoms_[1]->Channel();
    const float* a = bottoms_[0]->DataAs<float>();
    const float* b = bottoms_[1]->DataAs<float>();
    const bool narrow = c0 < 8 && c1 < 8;
    for (std::int32_t n = 0; n < images; ++n) {
      for (std::int32_t y = range.start; y < range.end; ++y) {
        const std::int64_t first = (static_cast<std::int64_t>(n) * h + y) * w_;
        for (std::int32_t x = 0; x < w_; ++x) {
          const std::int64_t pixel = first + x;
          float* out = top_ + pixel * c_;
          if (narrow) {
            for (std::int32_t k = 0; k < c0; ++k) out[k] = a[pixel * c0 + k];
            // The second bottom starts c0 floats into the pixel. With c0 = 2 and c1 = 3, pixel 3
            // begins at top value 15: a[6..7] go to 15-16 and b[9..11] to 17-19.
            for (std::int32_t k = 0; k < c1; ++k) out[c0 + k] = b[pixel * c1 + k];
          } else {
            std::memcpy(out, a + pixel * c0, sizeof(float) * static_cast<size_t>(c0));
            std::memcpy(out + c0, b + pixel * c1, sizeof(float) * static_cast<size_t>(c1));
          }
        }
      }
    }
  }

  // Held by reference, so the list must outlive this object; ForwardFloat passes the layer's own
  // member.
  const std::vector<Blob*>& bottoms_;
  float* top_;
  std::int32_t w_;
  std::int32_t c_;
};

// Writes the top front to back through one running pointer, so the pixel and bottom loops must
// keep this nesting.
template <typename T>
void JoinFixed(const std::vector<Blob*>& bottoms, Blob* top) {
  const std::int64_t pixels = static_cast<std::int64_t>(bottoms[0]->Num()) *
                              bottoms[0]->Height() * bottoms[0]->Width();
  T* out = top->DataAs<T>();
  for (std::int64_t p = 0; p < pixels; ++p) {
    for (const Blob* b : bottoms) {
      const std::int32_t c = b->Channel();
      // The subtraction is done in 64 bits so that extreme fraction lengths can't overflow. A top
      // length of 5 and a bottom length of 7 give -2: the value 0.3125 is 40 at length 7 and 10 at
      // length 5.
      const std::int32_t d = FlDifference(std::int64_t{top->Fl()} - b->Fl());
      const T* in = b->DataAs<T>() + p * c;
      for (std::int32_t k = 0; k < c; ++k) *out++ = ShiftFixed<T>(in[k], d);
    }
  }
}

// A blob without elements may lack a buffer; one with elements must have it, or the join is
// refused before any write.
bool Ready(const std::vector<Blob*>& bottoms, const Blob* top) {
  if (top->Count() > 0 && top->Data() == nullptr) return false;
  for (const Blob* b : bottoms) {
    if (b->Count() > 0 && b->Data() == nullptr) return false;
  }
  return true;
}

}  // namespace

Status ConcatFixed(const std::vector<Blob*>& bottoms, Blob* top) {
  // Also protects JoinFixed, which reads the first bottom without checking that there is one.
  if (bottoms.empty()) return kOk;
  for (const Blob* b : bottoms) {
    if (b->DataType() != top->DataType()) return kTypeMismatch;
  }
  if (!Ready(bottoms, top)) return kMemoryMissing;
  if (top->DataType() == 1) {
    JoinFixed<std::int8_t>(bottoms, top);
  } else if (top->DataType() == 2) {
    JoinFixed<std::int16_t>(bottoms, top);
  } else {
    return kTypeMismatch;
  }
  return kOk;
}

ConcatLayer::ConcatLayer() : top_blob_(new Blob()) {}

ConcatLayer::~ConcatLayer() { delete top_blob_; }

Status ConcatLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  list_ok_ = ReadNameList(reader, &bottom_blob_names_);
  reader.Word(&top_blob_name_);
  reader.Int(&given_type_);
  reader.Int(&fl_);
  top_type_ = 4;
  top_blob_->SetConvertedElemSize(given_type_);
  return kOk;
}

Status ConcatLayer::BindBottom(const StoreHolder& store) {
  const Status status = BindListedBottoms(store, BindMessage::kConcat, "concat", layer_name_, list_ok_,
                                          bottom_blob_names_, &bottom_blobs_);
  if (status != kOk) return status;
  SetConstant(AllConstant(bottom_blobs_));
  top_blob_->SetOwner(this, 0);
  // Cleared first so that binding again doesn't leave gradient blobs from an earlier list.
  // Backward refuses to run unless there is exactly one per bottom.
  bottom_grads_.clear();
  for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
    bottom_grads_.push_back(std::make_shared<Blob>());
  }
  return kOk;
}

Status ConcatLayer::Setup(const StoreHolder& store) {
  if (bottom_blobs_.empty()) return kNotFound;
  const Blob& first = *bottom_blobs_[0];
  std::int64_t channels = 0;
  for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
    const Blob* b = bottom_blobs_[i];
    const char* name = i < bottom_blob_names_.size() ? bottom_blob_names_[i].c_str() : "";
    if (b->Num() != first.Num() || b->Height() != first.Height() || b->Width() != first.Width()) {
      NoteFailure("bottom %s is %d x %d x %d (n, h, w), the first bottom %d x %d x %d", name,
                  b->Num(), b->Height(), b->Width(), first.Num(), first.Height(), first.Width());
      return kSizeMismatch;
    }
    if (b->DataType() != top_type_) {
      NoteFailure("bottom %s has data type %d, the layer %d", name, b->DataType(), top_type_);
      return kTypeMismatch;
    }
    channels += b->Channel();
  }
  // The sum is tested in 64 bits before it is narrowed for ShapeBytes, as narrowing a larger sum
  // could make it look small.
  if (channels > kMaxBlobBytes ||
      Blob::ShapeBytes(first.Num(), first.Height(), first.Width(),
                       static_cast<std::int32_t>(channels), top_type_) < 0) {
    NoteFailure("%lld joined channels of %d x %d x %d make a top larger than a blob can be",
                static_cast<long long>(channels), first.Num(), first.Height(), first.Width());
    return kSizeMismatch;
  }
  const std::int32_t alloc = IsConstant() ? 1 : 0;
  top_blob_->Reshape(first.Num(), first.Height(), first.Width(),
                     static_cast<std::int32_t>(channels), top_type_, fl_, first.NumDims(), alloc);
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // The top has its own memory in this case, so its values are ready as soon as Setup returns.
  if (IsConstant()) {
    const Status status = Forward();
    if (status != kOk) return status;
  }
  // Each gradient blob takes its bottom's shape here, which is what lets Backward write without
  // allocating.
  for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
    const Status status = bottom_grads_[i]->ReshapeLike(*bottom_blobs_[i], false);
    if (status != kOk) return status;
  }
  return kOk;
}

Status ConcatLayer::Forward() {
  switch (top_type_) {
    case 1:
    case 2: return ConcatFixed(bottom_blobs_, top_blob_);
    // Both paths read and write floats. A type word of 4 means ordinary values, copied unchanged;
    // another one, such as 2, means the floats carry fixed-point numbers that must be moved to the
    // top's fraction length.
    case 4: return given_type_ == top_type_ ? ForwardFloat() : ForwardFixedPointFloat();
    default: return kOk;
  }
}

Status ConcatLayer::ForwardFloat() {
  if (!Ready(bottom_blobs_, top_blob_)) return kMemoryMissing;
  if (top_blob_->Count() == 0) return kOk;
  const ConcatRows body(bottom_blobs_, top_blob_->DataAs<float>(), bottom_blobs_[0]->Width(),
                        top_blob_->Channel());
  // The work is divided by rows of one image, not by images, so a batch of one can still be shared
  // among threads.
  parallel_for_default(GetNet(), body, Range(0, top_blob_->Height()));
  return kOk;
}

Status ConcatLayer::ForwardFixedPointFloat() {
  if (!Ready(bottom_blobs_, top_blob_)) return kMemoryMissing;
  const Blob& first = *bottom_blobs_[0];
  const std::int64_t pixels =
      static_cast<std::int64_t>(first.Num()) * first.Height() * first.Width();
  float* out = top_blob_->DataAs<float>();
  for (std::int64_t p = 0; p < pixels; ++p) {
    for (const Blob* b : bottom_blobs_) {
      const std::int32_t c = b->Channel();
      const std::int32_t d = FlDifference(std::int64_t{fl_} - b->Fl());
      const float scale = Pow2(d);
      // Rounds as the fixed-point writers of these models did: the offset
      // is 2^(d+1), not the integer kernels' 2^(-d-1).
      const float offset = d < 0 ? Pow2(d + 1) : 0.0f;
      const float* in = b->DataAs<float>() + p * c;
      // With top length 3 and bottom length 5, d is -2, the scale 0.25 and the offset 0.5, so 9
      // becomes 9.5 * 0.25 = 2.375. With d = 1 it becomes 18. The result stays a float and is not
      // cut to a whole number here.
      for (std::int32_t k = 0; k < c; ++k) {
        *out++ = d >= 0 ? in[k] * scale : (in[k] + offset) * scale;
      }
    }
  }
  return kOk;
}

std::vector<Edge> ConcatLayer::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    Diag(kDiagError, "No grad is found in `grads_in` which at least one grad item is needed");
    *status = kSizeMismatch;
    return {};
  }
  const Blob& dy = *grads[0];
  if (dy.DataType() != 4 || top_blob_->DataType() != 4) {
    *status = kTypeMismatch;
    return {};
  }
  const std::int32_t c = top_blob_->Channel();
  // Testing c == 0 here also protects the division below.
  if (c == 0 || dy.Count() < top_blob_->Count() || bottom_grads_.size() != bottom_blobs_.size()) {
    *status = kSizeMismatch;
    return {};
  }
  // Every gradient blob is checked before the first write, so a refusal leaves all of them as they
  // were.
  for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
    const Blob& g = *bottom_grads_[i];
    if (g.DataType() != 4 || g.Channel() != bottom_blobs_[i]->Channel() ||
        (g.Count() > 0 && g.Data() == nullptr)) {
      *status = kTypeMismatch;
      return {};
    }
  }
  // One row here is one pixel: a 2 x 3 x 4 top with 5 channels holds 120 values and gives 24.
  const std::int64_t rows = top_blob_->Count() / c;
  const float* in = dy.DataAs<float>();
  for (std::int64_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
      const std::int32_t ci = bottom_blobs_[i]->Channel();
      float* out = bottom_grads_[i]->DataAs<float>() + r * ci;
      // The gradient is read once, front to back. With 2 and 3 channels, values 0-1 go to the
      // first bottom, 2-4 to the second, and 5-6 to the first bottom's next pixel.
      for (std::int32_t k = 0; k < ci; ++k) out[k] = *in++;
    }
  }
  std::vector<Edge> edges;
  for (size_t i = 0; i < bottom_blobs_.size(); ++i) {
    // The edge gets a plain pointer while bottom_grads_ keeps ownership, so it must not be used
    // after BindBottom has run again or the layer is gone.
    edges.emplace_back(bottom_blobs_[i], bottom_grads_[i].get());
  }
  *status = kOk;
  return edges;
}

std::int32_t ConcatLayer::OutputBytes() { return top_blob_->ByteSize(); }

void ConcatLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

void ConcatLayer::CheckParam() {
  ReportParamChecks(layer_name_,
                    {{top_type_ == 1 || top_type_ == 2 || top_type_ == 4,
                      "top_type_ == 1 || top_type_ == 2 || top_type_ == 4"},
                     {!layer_name_.empty(), "layer_name_.size() != 0"},
                     {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                     {!bottom_blob_names_.empty(), "bottom_blob_names_.size() != 0"}});
}

}  // namespace ferrolin
