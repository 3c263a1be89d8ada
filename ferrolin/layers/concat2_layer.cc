/*
 * Joins float bottoms along a chosen axis by copying contiguous runs into the top. Values lie in
 * n, h, w, c order, so the axis decides how long a run is and how often the copy switches from one
 * bottom to the next. Setup proves that the other extents agree, and Forward relies on this when
 * it takes its loop counts from the first bottom. When all bottoms are constant, Setup gives the
 * top its own memory and runs Forward at once.
 */
#include "ferrolin/layers/concat2_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

void CopyFloats(float* dst, const float* src, std::int64_t n) {
  // An empty bottom may have a null buffer, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (n > 0) std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace

Concat2Layer::Concat2Layer() : top_blob_(new Blob()) {}

Concat2Layer::~Concat2Layer() { delete top_blob_; }

Status Concat2Layer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  axis_ = reader.NextInt();
  list_ok_ = ReadNameList(reader, &bottom_blob_names_);
  reader.Word(&top_blob_name_);
  reader.Int(&given_type_);
  reader.Int(&fl_);
  // The type word doesn't change how this layer computes: the data stays float, and the word is
  // only passed to the top as its converted element size.
  top_type_ = 4;
  top_blob_->SetConvertedElemSize(given_type_);
  return kOk;
}

Status Concat2Layer::BindBottom(const StoreHolder& store) {
  const Status status = BindListedBottoms(store, BindMessage::kConcat2, "concat2", layer_name_, list_ok_,
                                          bottom_blob_names_, &bottom_blobs_);
  if (status != kOk) return status;
  SetConstant(AllConstant(bottom_blobs_));
  return kOk;
}

Status Concat2Layer::Setup(const StoreHolder& store) {
  if (bottom_blobs_.empty()) return kNotFound;
  if (axis_ < 0 || axis_ > 3) {
    NoteFailure("axis %d is not one of 0 to 3", axis_);
    return kTypeMismatch;
  }
  const Blob& first = *bottom_blobs_[0];
  // These follow the axis numbers (n, c, h, w), but Blob takes n, h, w, c. That is why the calls
  // below pass dims 0, 2, 3, 1.
  std::int32_t dims[4] = {first.Num(), first.Channel(), first.Height(), first.Width()};
  std::int64_t joined = 0;
  for (const Blob* b : bottom_blobs_) {
    const std::int32_t own[4] = {b->Num(), b->Channel(), b->Height(), b->Width()};
    for (int a = 0; a < 4; ++a) {
      if (a != axis_ && own[a] != dims[a]) {
        NoteFailure("a bottom is %d x %d x %d x %d (n, c, h, w), the first %d x %d x %d x %d, "
                    "joined along axis %d",
                    own[0], own[1], own[2], own[3], dims[0], dims[1], dims[2], dims[3], axis_);
        return kSizeMismatch;
      }
    }
    if (b->DataType() != top_type_) {
      NoteFailure("a bottom has data type %d, the layer %d", b->DataType(), top_type_);
      return kTypeMismatch;
    }
    // Summed in 64 bits so that many large extents can't wrap before the limit is tested. Bottoms
    // of 2 x 3 x 4 x 5 and 2 x 6 x 4 x 5 joined along axis 1 give 9.
    joined += own[axis_];
  }
  if (joined <= kMaxBlobBytes) dims[axis_] = static_cast<std::int32_t>(joined);
  // The limit is tested first, so ShapeBytes only sees dims once the joined extent has been
  // narrowed into it.
  if (joined > kMaxBlobBytes || Blob::ShapeBytes(dims[0], dims[2], dims[3], dims[1], top_type_) < 0) {
    NoteFailure("%lld joined along axis %d make a top larger than a blob can be",
                static_cast<long long>(joined), axis_);
    return kSizeMismatch;
  }
  const std::int32_t alloc = IsConstant() ? 1 : 0;
  top_blob_->Reshape(dims[0], dims[2], dims[3], dims[1], top_type_, fl_, first.NumDims(), alloc);
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return IsConstant() ? Forward() : kOk;
}

Status Concat2Layer::Forward() {
  if (top_type_ != 4 || top_blob_->Count() == 0) return kOk;
  if (top_blob_->Data() == nullptr) return kMemoryMissing;
  // All buffers are checked before the first copy, so a missing one leaves the top untouched.
  for (const Blob* b : bottom_blobs_) {
    if (b->Count() > 0 && b->Data() == nullptr) return kMemoryMissing;
  }
  float* out = top_blob_->DataAs<float>();
  const Blob& first = *bottom_blobs_[0];
  const std::int64_t images = first.Num();
  switch (axis_) {
    case 0:
      for (const Blob* b : bottom_blobs_) {
        CopyFloats(out, b->DataAs<float>(), b->Count());
        out += b->Count();
      }
      break;
    case 1: {
      // Channels are innermost, so the bottoms alternate at every pixel. With 2 and 3 channels,
      // pixel 1 reads from offsets 2 and 3 and fills top values 5-6 and 7-9.
      const std::int64_t pixels = images * first.Height() * first.Width();
      for (std::int64_t p = 0; p < pixels; ++p) {
        for (const Blob* b : bottom_blobs_) {
          CopyFloats(out, b->DataAs<float>() + p * b->Channel(), b->Channel());
          out += b->Channel();
        }
      }
      break;
    }
    case 2:
      for (std::int64_t n = 0; n < images; ++n) {
        for (const Blob* b : bottom_blobs_) {
          // A run is one bottom's whole image, using its own height. Heights 2 and 1 with width 3
          // and 4 channels give runs of 24 and 12 floats, repeated for each image.
          const std::int64_t run = static_cast<std::int64_t>(b->Height()) * b->Width() * b->Channel();
          CopyFloats(out, b->DataAs<float>() + n * run, run);
          out += run;
        }
      }
      break;
    case 3: {
      const std::int64_t rows = images * first.Height();
      for (std::int64_t r = 0; r < rows; ++r) {
        for (const Blob* b : bottom_blobs_) {
          // A run is one row of one bottom, using its own width: widths 2 and 3 with 4 channels
          // give 8 and 12 floats per row.
          const std::int64_t run = static_cast<std::int64_t>(b->Width()) * b->Channel();
          CopyFloats(out, b->DataAs<float>() + r * run, run);
          out += run;
        }
      }
      break;
    }
    default:
      break;
  }
  return kOk;
}

void Concat2Layer::CheckParam() {
  ReportParamChecks(layer_name_, {{top_type_ == 4, "top_type_ == 4"},
                                  {!layer_name_.empty(), "layer_name_.size() != 0"},
                                  {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                                  {!bottom_blob_names_.empty(), "bottom_blob_names_.size() != 0"}});
}

}  // namespace ferrolin
