/*
 * Rearranges elements without changing their values, type or fraction length. Setup divides the
 * bottom's height and width by the block, multiplies the channels by its square and publishes that
 * top. Forward then hands output rows to the pool through a thread body that holds only pointers
 * and sizes. Each output row writes its own span of the top, so stripes need no locking.
 */
#include "ferrolin/layers/space2depth_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

// The argument order differs from the member order, and the sizes share one type, so swapped
// arguments would still compile.
template <typename T>
Space2DepthThreadBody<T>::Space2DepthThreadBody(const T* in, T* out, std::int32_t block,
                                                std::int32_t in_width, std::int32_t out_height,
                                                std::int32_t out_width, std::int32_t in_channels,
                                                std::int32_t out_channels, std::int32_t in_height)
    : out_(out), in_(in), in_width_(in_width), out_width_(out_width), out_height_(out_height),
      in_channels_(in_channels), out_channels_(out_channels), block_(block),
      in_height_(in_height) {}

template <typename T>
void Space2DepthThreadBody<T>::operator()(const Range& range) const {
  const std::int32_t b = block_;
  const size_t run = sizeof(T) * static_cast<size_t>(in_channels_);
  for (std::int32_t row = range.start; row < range.end; ++row) {
    // Rows are numbered through the whole batch: with out_height_ = 4, row 9 is row 1 of image 2.
    const std::int64_t image = row / out_height_;
    const std::int32_t oy = row % out_height_;
    T* out_row = out_ + static_cast<std::int64_t>(row) * out_width_ * out_channels_;
    for (std::int32_t ry = 0; ry < b; ++ry) {
      // Images are stepped by the full input height, dropped rows included: with height 5 and
      // block 2, image 1 starts at input row 5, though only four rows of image 0 are used.
      const T* in_row =
          in_ + (image * in_height_ + static_cast<std::int64_t>(oy) * b + ry) * in_width_ *
                    in_channels_;
      for (std::int32_t ix = 0; ix < out_width_ * b; ++ix) {
        // With b = 2, 3 input channels, ry = 1 and ix = 5, the pixel lands in output pixel 2 at
        // channel offset (2 + 1) x 3 = 9, filling channels 9 to 11 of 12.
        T* dst = out_row + static_cast<std::int64_t>(ix / b) * out_channels_ +
                 (ry * b + ix % b) * in_channels_;
        std::memcpy(dst, in_row + static_cast<std::int64_t>(ix) * in_channels_, run);
      }
    }
  }
}

// The member definitions are in this file and not in the header, so these instantiations let code
// that includes only the header link against them.
template class Space2DepthThreadBody<std::int8_t>;
template class Space2DepthThreadBody<std::int16_t>;
template class Space2DepthThreadBody<float>;

Status Space2DepthLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&block_});
  return kOk;
}

Status Space2DepthLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  // This must come before the divisions by block_ below; the member's default of 0 is refused here
  // as well.
  if (block_ < 1) {
    NoteFailure("block size %d is below 1", block_);
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  // The product is checked in 64 bits before it is narrowed for the shape. Block 2 over 3 channels
  // gives 12.
  const std::int64_t c = CheckedProduct({block_, block_, b.Channel()});
  if (c < 0 || c > kMaxBlobBytes) {
    NoteFailure("blocks of %d x %d over %d channels make more channels than a blob can hold",
                block_, block_, b.Channel());
    return kSizeMismatch;
  }
  // A block larger than the image gives 0 here, and Forward then returns kOk on the empty top.
  const std::int32_t h = b.Height() / block_;
  const std::int32_t w = b.Width() / block_;
  if (Blob::ShapeBytes(b.Num(), h, w, static_cast<std::int32_t>(c), b.DataType()) < 0) {
    NoteFailure("blocks of %d make a top of %d x %d x %lld, larger than a blob can be", block_, h,
                w, static_cast<long long>(c));
    return kSizeMismatch;
  }
  return PublishTop(store, b.Num(), h, w, static_cast<std::int32_t>(c), b.DataType(), b.Fl(),
                    b.NumDims(), 0);
}

Status Space2DepthLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  const Range rows(0, t.Num() * t.Height());
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    const Space2DepthThreadBody<T> body(b.DataAs<T>(), t.DataAs<T>(), block_, b.Width(),
                                        t.Height(), t.Width(), b.Channel(), t.Channel(),
                                        b.Height());
    parallel_for_default(GetNet(), body, rows);
    return kOk;
  });
}

}  // namespace ferrolin
