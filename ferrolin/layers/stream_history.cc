/*
 * Carries the tail of an NHWC stream from one call to the next. Start shapes the buffer, Gather
 * lays the held rows in front of the new input rows, and Keep then stores the rows that the next
 * Gather will need. held_ ties them together: in each batch item, rows 0 to held_ - 1 are live.
 * Start has to succeed before Gather or Keep, which use blob_ without testing it.
 */
#include "ferrolin/layers/stream_history.h"

#include <algorithm>
#include <cstring>

namespace ferrolin {

Status FitStreamTop(Blob* top, std::int32_t n, std::int32_t h, std::int32_t w, std::int32_t c,
                    std::int32_t fl, std::int32_t dims) {
  // A top whose allocation failed keeps its shape but has no data.
  if (top->Num() == n && top->Height() == h && top->Width() == w && top->Channel() == c &&
      (top->ByteSize() == 0 || top->Data() != nullptr)) {
    // Just the four sizes are compared, so a matching top keeps its old contents, fl and dims.
    return kOk;
  }
  return top->AllocateZero(n, h, w, c, 4, fl, dims, 0);
}

Status StreamHistory::Start(const std::string& name, std::int32_t n, std::int32_t rows,
                            std::int32_t w, std::int32_t c, std::int32_t type, std::int32_t fl,
                            std::int32_t lead) {
  // lead may equal rows but not pass it, since the zero rows must fit in the buffer.
  if (Blob::ShapeBytes(n, rows, w, c, type) < 0 || lead < 0 || lead > rows) return kSizeMismatch;
  if (blob_ == nullptr) blob_ = std::make_unique<Blob>();
  blob_->SetName(name);
  const Status status = blob_->AllocateZero(n, rows, w, c, type, fl, 4, 0);
  if (status != kOk || (blob_->ByteSize() > 0 && blob_->Data() == nullptr)) {
    // No rows are held in a buffer that could not be had.
    held_ = 0;
    lead_ = 0;
    return status != kOk ? status : kMemoryMissing;
  }
  lead_ = lead;
  held_ = lead;
  return kOk;
}

void StreamHistory::Restart() {
  if (blob_ == nullptr) return;
  // Rows past lead_ keep stale bytes, which is harmless because Gather copies just held_ rows.
  held_ = lead_;
  for (std::int32_t n = 0; n < blob_->Num(); ++n) {
    if (lead_ > 0) {
      std::memset(const_cast<std::uint8_t*>(ItemRow(*blob_, n, 0)), 0,
                  static_cast<size_t>(RowBytes() * lead_));
    }
  }
}

std::int64_t StreamHistory::RowBytes() const {
  // The data type doubles as the element size in bytes: w 2, c 3, type 4 gives 24.
  return static_cast<std::int64_t>(blob_->Width()) * blob_->Channel() * blob_->DataType();
}

const std::uint8_t* StreamHistory::ItemRow(const Blob& b, std::int32_t n, std::int32_t row) const {
  // The item stride comes from b's own height but the row size from blob_, so input may differ in
  // height but not in w, c or type.
  return static_cast<const std::uint8_t*>(b.Data()) +
         (static_cast<std::int64_t>(n) * b.Height() + row) * RowBytes();
}

void StreamHistory::Gather(const Blob& input, std::int32_t h, void* dst) const {
  const std::int64_t row = RowBytes();
  auto* out = static_cast<std::uint8_t*>(dst);
  for (std::int32_t n = 0; n < blob_->Num(); ++n) {
    if (held_ > 0) std::memcpy(out, ItemRow(*blob_, n, 0), static_cast<size_t>(row * held_));
    out += row * held_;
    if (h > 0) std::memcpy(out, ItemRow(input, n, 0), static_cast<size_t>(row * h));
    out += row * h;
  }
}

Status StreamHistory::Keep(const Blob& input, std::int32_t h, std::int32_t keep,
                           std::int32_t rows) {
  rows = std::max(rows, keep);
  if (blob_->Height() < rows) {
    auto grown = std::make_unique<Blob>();
    grown->SetName(blob_->Name());
    if (grown->AllocateZero(blob_->Num(), rows, blob_->Width(), blob_->Channel(), blob_->DataType(),
                            blob_->Fl(), 4, 0) != kOk ||
        (grown->ByteSize() > 0 && grown->Data() == nullptr)) {
      return kMemoryMissing;
    }
    const std::int64_t row = RowBytes();
    // The distance between items grows with the height, so the rows are copied item by item
    // instead of as one block.
    for (std::int32_t n = 0; n < blob_->Num(); ++n) {
      if (held_ > 0) {
        std::memcpy(const_cast<std::uint8_t*>(ItemRow(*grown, n, 0)), ItemRow(*blob_, n, 0),
                    static_cast<size_t>(row * held_));
      }
    }
    blob_ = std::move(grown);
  }
  const std::int64_t row = RowBytes();
  for (std::int32_t n = 0; n < blob_->Num(); ++n) {
    auto* dst = const_cast<std::uint8_t*>(ItemRow(*blob_, n, 0));
    if (keep > h) {
      const std::int32_t old = keep - h;
      // keep may not exceed held_ + h, or the source row would be negative. With held_ 3, h 2 and
      // keep 4, old is 2: rows 1 and 2 slide to 0 and 1, and the input fills 2 and 3. The ranges
      // can overlap, hence memmove.
      if (held_ != old) {
        std::memmove(dst, ItemRow(*blob_, n, held_ - old), static_cast<size_t>(row * old));
      }
      if (h > 0) std::memcpy(dst + row * old, ItemRow(input, n, 0), static_cast<size_t>(row * h));
    } else if (keep > 0) {
      std::memcpy(dst, ItemRow(input, n, h - keep), static_cast<size_t>(row * keep));
    }
  }
  // Updated after the loop, because every item is shifted by the old count.
  held_ = keep;
  return kOk;
}

}  // namespace ferrolin
