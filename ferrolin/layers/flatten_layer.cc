/*
 * Relabels each image as one long channel axis and copies the bytes as they are. Setup must
 * succeed first, since Forward uses the bottom without a null test.
 */
#include "ferrolin/layers/flatten_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status CopyWholeBlob(const Blob& bottom, Blob* top) {
  const std::int32_t bytes = bottom.ByteSize();
  if (bytes == 0) return kOk;
  // The top may be larger than the bottom; only the bottom's bytes are written.
  if (top->ByteSize() < bytes) return kSizeMismatch;
  if (bottom.Data() == nullptr || top->Data() == nullptr) return kMemoryMissing;
  // Blobs sharing one buffer need no copy, and memcpy must not be given overlapping ranges.
  if (top->Data() != bottom.Data()) std::memcpy(top->Data(), bottom.Data(), static_cast<size_t>(bytes));
  return kOk;
}

Status FlattenLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  return kOk;
}

Status FlattenLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  // The product is formed in 64 bits and checked before it is narrowed for PublishTop.
  const std::int64_t inner = static_cast<std::int64_t>(b.Height()) * b.Width() * b.Channel();
  if (inner > kMaxBlobBytes) {
    NoteFailure("%lld values per item are more than a blob can hold", static_cast<long long>(inner));
    return kSizeMismatch;
  }
  return PublishTop(store, b.Num(), 1, 1, static_cast<std::int32_t>(inner), b.DataType(), b.Fl(),
                    b.NumDims(), 0);
}

Status FlattenLayer::Forward() {
  const std::int32_t type = bottom_blob_->DataType();
  if (type != 1 && type != 2 && type != 4) return kOk;
  return CopyWholeBlob(*bottom_blob_, top_blob_);
}

}  // namespace ferrolin
