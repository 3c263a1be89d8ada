/*
 * Puts a zero border around each image by clearing the whole top and then copying the bottom's
 * rows into place. Setup must accept the pads and shape the top before Forward computes offsets
 * from them.
 */
#include "ferrolin/layers/pad2d_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status Pad2dLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHeadWithInts(reader, {&pads_[0], &pads_[1], &pads_[2], &pads_[3]});
  return kOk;
}

Status Pad2dLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  for (std::int32_t p : pads_) {
    if (p < 0) {
      CheckParam();
      return kSizeMismatch;
    }
  }
  const Blob& b = *bottom_blob_;
  // Summed in 64 bits, so that large pads cannot wrap before the limit test.
  const std::int64_t h = static_cast<std::int64_t>(pads_[0]) + b.Height() + pads_[1];
  const std::int64_t w = static_cast<std::int64_t>(pads_[2]) + b.Width() + pads_[3];
  // The limits are tested first, so the casts to 32 bits are reached only by extents within them.
  if (h > kMaxBlobBytes || w > kMaxBlobBytes ||
      Blob::ShapeBytes(b.Num(), static_cast<std::int32_t>(h), static_cast<std::int32_t>(w),
                       b.Channel(), b.DataType()) < 0) {
    NoteFailure("pads %d %d %d %d make a top of %lld x %lld, larger than a blob can be", pads_[0],
                pads_[1], pads_[2], pads_[3], static_cast<long long>(h), static_cast<long long>(w));
    return kSizeMismatch;
  }
  return PublishTop(store, b.Num(), static_cast<std::int32_t>(h), static_cast<std::int32_t>(w),
                    b.Channel(), b.DataType(), b.Fl(), b.NumDims(), 0);
}

Status Pad2dLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& t = *top_blob_;
  if (t.ByteSize() == 0) return kOk;
  if (t.Data() == nullptr || (b.ByteSize() > 0 && b.Data() == nullptr)) return kMemoryMissing;
  std::memset(t.Data(), 0, static_cast<size_t>(t.ByteSize()));
  // The data type value serves as the element size in bytes.
  const size_t elem = static_cast<size_t>(b.DataType());
  const size_t row = static_cast<size_t>(b.Width()) * b.Channel() * elem;
  const auto* x = b.DataAs<std::uint8_t>();
  auto* y = t.DataAs<std::uint8_t>();
  for (std::int64_t n = 0; n < b.Num(); ++n) {
    for (std::int64_t r = 0; r < b.Height(); ++r) {
      // For a 2 x 2 one-byte image with pads of 1, row 1 is read from offset 2 and written at ((0
      // + 1 + 1) * 4 + 1) = 9 in the 4 x 4 top.
      const std::int64_t in = (n * b.Height() + r) * static_cast<std::int64_t>(row);
      const std::int64_t out =
          ((n * t.Height() + r + pads_[0]) * t.Width() + pads_[2]) * t.Channel() *
          static_cast<std::int64_t>(elem);
      std::memcpy(y + out, x + in, row);
    }
  }
  return kOk;
}

void Pad2dLayer::CheckParam() {
  std::int32_t negative = 0;
  for (std::int32_t p : pads_) negative += p < 0 ? 1 : 0;
  ReportParamChecks(layer_name_, {{negative == 0, "neg_count == 0"}});
}

}  // namespace ferrolin
