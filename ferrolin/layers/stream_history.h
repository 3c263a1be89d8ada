// The rows a streaming layer carries from call to call: the height axis of
// its NHWC bottom is time, and the history holds, per batch item, the stream
// rows that later windows still need, starting with a given number of zero
// rows before the stream's first row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"

namespace ferrolin {

// A streaming layer's need-more-input flag: set (1) by a call that formed no
// output row, after which Net::Forward stops and reports status 5.
class StreamingState {
 public:
  static void SetFlag(Layer& layer, std::int32_t value) { layer.SetNeedMoreInput(value != 0); }
};

// Shapes a streaming layer's own float top as n x h x w x c when it differs
// (the buffer is kept while large enough).
Status FitStreamTop(Blob* top, std::int32_t n, std::int32_t h, std::int32_t w, std::int32_t c,
                    std::int32_t fl, std::int32_t dims);

class StreamHistory {
 public:
  // Allocates n x rows x w x c zeroed elements of the type and holds the
  // `lead` zero rows. 1 when the buffer could not be had, 4 for a shape
  // that does not fit a blob.
  Status Start(const std::string& name, std::int32_t n, std::int32_t rows, std::int32_t w,
               std::int32_t c, std::int32_t type, std::int32_t fl, std::int32_t lead);
  // Back to the lead zero rows.
  void Restart();

  // Copies, per item, the held rows and then the h rows of `input` into
  // `dst` (n x (held + h) x w x c, same type).
  void Gather(const Blob& input, std::int32_t h, void* dst) const;
  // Keeps the last `keep` rows of (held rows | the h input rows), growing the
  // buffer to at least `rows` rows first. 1 when it could not grow.
  Status Keep(const Blob& input, std::int32_t h, std::int32_t keep, std::int32_t rows);

  bool Started() const { return blob_ != nullptr; }
  std::int32_t Held() const { return held_; }
  std::int32_t Lead() const { return lead_; }
  const Blob& Rows() const { return *blob_; }
  // The input's n, w and c that the buffer was shaped for (and has memory
  // for: a buffer whose allocation failed fits nothing).
  bool Fits(const Blob& input) const {
    return blob_ != nullptr && input.Num() == blob_->Num() && input.Width() == blob_->Width() &&
           input.Channel() == blob_->Channel() && input.DataType() == blob_->DataType() &&
           (blob_->ByteSize() == 0 || blob_->Data() != nullptr);
  }

 private:
  std::int64_t RowBytes() const;
  const std::uint8_t* ItemRow(const Blob& b, std::int32_t n, std::int32_t row) const;

  std::unique_ptr<Blob> blob_;
  std::int32_t held_ = 0;
  std::int32_t lead_ = 0;
};

}  // namespace ferrolin
