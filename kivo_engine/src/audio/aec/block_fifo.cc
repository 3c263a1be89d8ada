/*
 * Keeps samples in a ring with one writer and two readers. Push and Pop move whole vectors and are
 * checked against count_, while the aligned reader moves independently and can revisit popped
 * samples until the writer reaches them.
 */
#include "kivo_engine/src/audio/aec/block_fifo.h"

#include <algorithm>
#include <stdexcept>

namespace kivo {
namespace {

// Copies n samples out of the ring from `at`, wrapping; answers the
// position after them.
size_t CopyOut(const std::vector<float>& ring, size_t at, kivocore::span<float> out) {
  const size_t capacity = ring.size();
  size_t done = 0;
  while (done < out.size()) {
    // Stops each run at the ring's end. With capacity 10, at = 8 and 5 samples wanted, it copies
    // 2, wraps to 0, copies 3 and answers 3.
    const size_t run = std::min(out.size() - done, capacity - at);
    std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(at), run, out.begin() + done);
    done += run;
    at = (at + run) % capacity;
  }
  return at;
}

}  // namespace

BlockFifo::BlockFifo(size_t capacity) : storage_(capacity, 0.f) {
  if (capacity == 0) throw std::invalid_argument("a block FIFO holds at least one sample");
}

bool BlockFifo::Push(kivocore::span<const float> samples) {
  const size_t capacity = storage_.size();
  // count_ never exceeds capacity, so the subtraction cannot wrap. It also tells a full ring from
  // an empty one, as write_ equals read_ in both.
  if (samples.size() > capacity - count_) return false;
  size_t done = 0;
  while (done < samples.size()) {
    const size_t run = std::min(samples.size() - done, capacity - write_);
    std::copy_n(samples.begin() + done, run, storage_.begin() + static_cast<std::ptrdiff_t>(write_));
    done += run;
    write_ = (write_ + run) % capacity;
  }
  count_ += samples.size();
  return true;
}

bool BlockFifo::Pop(kivocore::span<float> samples) {
  if (samples.size() > count_) return false;
  read_ = CopyOut(storage_, read_, samples);
  count_ -= samples.size();
  return true;
}

void BlockFifo::ReadAligned(kivocore::span<float> samples) {
  aligned_ = CopyOut(storage_, aligned_, samples);
}

int64_t BlockFifo::SetAlignedOffset(int64_t offset) {
  const int64_t capacity = static_cast<int64_t>(storage_.size());
  const int64_t waiting = static_cast<int64_t>(count_);
  const int64_t used = std::clamp(offset, -(capacity - waiting), waiting);
  // The remainder of a negative number is negative in C++, hence the second addition. With
  // capacity 100, 30 waiting and read_ = 10, an offset of -90 is clamped to -70 and lands on 40.
  aligned_ = static_cast<size_t>(((static_cast<int64_t>(read_) + used) % capacity + capacity) %
                                 capacity);
  return used;
}

void BlockFifo::Clear() {
  write_ = read_ = aligned_ = count_ = 0;
}

}  // namespace kivo
