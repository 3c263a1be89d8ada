// A ring of samples between the echo canceller's block sizes: a writer and
// a reader that move by whole vectors, and a second, free-running reader
// (the aligned reader) that may go back over samples already popped, which
// is how the canceller reaches render samples older than the capture it
// processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace kivo {

class BlockFifo {
 public:
  // capacity: samples held (at least 1).
  explicit BlockFifo(size_t capacity);

  // false (nothing written) when the samples do not fit beside those not
  // yet popped.
  bool Push(kivocore::span<const float> samples);
  // false (nothing read) when fewer samples than asked for are waiting.
  bool Pop(kivocore::span<float> samples);
  // Copies from the aligned reader and moves it on; neither checks nor
  // changes the count of waiting samples.
  void ReadAligned(kivocore::span<float> samples);
  // Places the aligned reader `offset` samples from the reader. An offset
  // that reaches further back than the ring keeps history (capacity minus
  // the samples waiting), or further ahead than what was written, is
  // clamped to that range, so the reader never lands on overwritten or
  // unwritten samples; answers the offset used.
  int64_t SetAlignedOffset(int64_t offset);
  void Clear();

  size_t capacity() const { return storage_.size(); }
  size_t count() const { return count_; }

 private:
  std::vector<float> storage_;
  size_t write_ = 0;
  size_t read_ = 0;
  size_t aligned_ = 0;
  size_t count_ = 0;
};

}  // namespace kivo
