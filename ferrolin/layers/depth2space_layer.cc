/*
 * Spreads the channels of each input pixel over a block x block square of output pixels. Setup
 * derives the enlarged shape, and Forward hands the output rows of all images to a parallel loop
 * as one range. Each row is computed from its own index and writes only its own part of the top,
 * so the rows can run in any order.
 */
#include "ferrolin/layers/depth2space_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

template <typename T>
Depth2SpaceThreadBody<T>::Depth2SpaceThreadBody(const T* in, T* out, std::int32_t block,
                                                std::int32_t in_width, std::int32_t out_height,
                                                std::int32_t out_width, std::int32_t in_channels,
                                                std::int32_t out_channels)
    : out_(out), in_(in), in_width_(in_width), out_width_(out_width), out_height_(out_height),
      in_channels_(in_channels), out_channels_(out_channels), block_(block) {}

template <typename T>
void Depth2SpaceThreadBody<T>::operator()(const Range& range) const {
  const std::int32_t b = block_;
  const std::int32_t c = out_channels_;
  const std::int64_t in_height = out_height_ / b;
  for (std::int32_t row = range.start; row < range.end; ++row) {
    const std::int64_t image = row / out_height_;
    const std::int32_t oy = row % out_height_;
    const std::int32_t iy = oy / b;
    const std::int32_t ry = oy % b;
    const T* in_row = in_ + ((image * in_height + iy) * in_width_) * in_channels_;
    T* out = out_ + static_cast<std::int64_t>(row) * out_width_ * c;
    if (b == 2) {
      // Both columns of an input pixel in one step.
      for (std::int32_t ix = 0; ix < in_width_; ++ix) {
        const T* pixel = in_row + static_cast<std::int64_t>(ix) * in_channels_ + ry * 2 * c;
        std::memcpy(out, pixel, sizeof(T) * static_cast<size_t>(2 * c));
        out += 2 * c;
      }
      continue;
    }
    for (std::int32_t ox = 0; ox < out_width_; ++ox) {
      // With block 3, c = 2 and ry = 2, output column 7 reads input pixel 2, column 1 of the
      // block, starting at channel (2 * 3 + 1) * 2 = 14.
      const T* src = in_row + static_cast<std::int64_t>(ox / b) * in_channels_ +
                     (ry * b + ox % b) * c;
      // Short runs are copied in a plain loop, which spares a memcpy call for every output pixel.
      if (c < 8) {
        for (std::int32_t k = 0; k < c; ++k) out[k] = src[k];
      } else {
        std::memcpy(out, src, sizeof(T) * static_cast<size_t>(c));
      }
      out += c;
    }
  }
}

// The template's members are defined in this source file, so other files can link only against the
// types instantiated here.
template class Depth2SpaceThreadBody<std::int8_t>;
template class Depth2SpaceThreadBody<std::int16_t>;
template class Depth2SpaceThreadBody<float>;

Status Depth2SpaceLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&block_});
  return kOk;
}

Status Depth2SpaceLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  if (block_ < 1) {
    NoteFailure("block size %d is below 1", block_);
    return kTypeMismatch;
  }
  const Blob& b = *bottom_blob_;
  const std::int64_t h = static_cast<std::int64_t>(b.Height()) * block_;
  const std::int64_t w = static_cast<std::int64_t>(b.Width()) * block_;
  const std::int64_t bb = static_cast<std::int64_t>(block_) * block_;
  // The division rounds down: 13 channels with block 2 give 3, and the last input channel is never
  // read. Fewer channels than block * block give an empty top.
  const auto c = static_cast<std::int32_t>(b.Channel() / bb);
  // The 64-bit sides are compared with the limit first, so the narrowing casts in ShapeBytes are
  // reached only by sides within it.
  if (h > kMaxBlobBytes || w > kMaxBlobBytes ||
      Blob::ShapeBytes(b.Num(), static_cast<std::int32_t>(h), static_cast<std::int32_t>(w), c,
                       b.DataType()) < 0) {
    NoteFailure("blocks of %d make a %lld x %lld top, larger than a blob can be", block_,
                static_cast<long long>(h), static_cast<long long>(w));
    return kSizeMismatch;
  }
  return PublishTop(store, b.Num(), static_cast<std::int32_t>(h), static_cast<std::int32_t>(w), c,
                    b.DataType(), b.Fl(), b.NumDims(), 0);
}

Status Depth2SpaceLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  const Range rows(0, t.Num() * t.Height());
  // The tag's value is unused; only its type matters, as it selects the element type of the body.
  return DispatchType(b.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    const Depth2SpaceThreadBody<T> body(b.DataAs<T>(), t.DataAs<T>(), block_, b.Width(),
                                        t.Height(), t.Width(), b.Channel(), t.Channel());
    parallel_for_default(GetNet(), body, rows);
    return kOk;
  });
}

}  // namespace ferrolin
