// A ring of samples whose capacity is a power of two, at most 65536, that
// overwrites its oldest sample when full. RingBufferX is its float instance.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/span.h"

namespace ostrel {

// True for 0 and for every value with one bit set.
constexpr bool isPowerOfTwo(uint32_t value) { return (value & (value - 1)) == 0; }

// Rounds up to the next power of two (0 stays 0, above 2^31 gives 0).
constexpr uint32_t nextPowerOfTwo(uint32_t value) {
  --value;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  return value + 1;
}

template <typename T>
class BasicRingBuffer {
 public:
  static constexpr uint32_t kMaxSize = 65536;

  explicit BasicRingBuffer(int size = 1024) { setSize(size); }
  BasicRingBuffer(const BasicRingBuffer&) = default;
  BasicRingBuffer& operator=(const BasicRingBuffer&) = default;

  // Rounds size up to a power of two and caps it at kMaxSize. The samples
  // already stored stay, in order (the newest ones if the ring shrinks), so a
  // ring can grow while a stream runs.
  void setSize(int size) {
    uint32_t wanted = static_cast<uint32_t>(size);
    if (!isPowerOfTwo(wanted)) wanted = nextPowerOfTwo(wanted);
    if (wanted > kMaxSize) {
      log_printf(OSTREL_LOG_WARNING, "ringbuffer size is too large, use the max_size as size.");
      wanted = kMaxSize;
    }
    if (wanted == capacity_ && storage_.size() == wanted) return;
    std::vector<T> storage(wanted, T());
    const uint32_t stored = this->size();
    const uint32_t kept = std::min(stored, wanted);
    discard(stored - kept);
    for (uint32_t i = 0; i < kept; ++i) storage[i] = pop();
    storage_.swap(storage);
    capacity_ = wanted;
    read_ = 0;
    write_ = kept;
  }

  uint32_t capacity() const { return capacity_; }
  uint32_t size() const {
    if (write_ >= read_) return write_ - read_;
    return capacity_ + (write_ & mask()) - (read_ & mask());
  }
  bool isEmpty() const { return write_ == read_; }
  bool isFull() const { return capacity_ != 0 && (write_ ^ read_) == capacity_; }

  // Stores one sample; when full the oldest one is lost. A ring of capacity 0
  // stores nothing.
  void push(T sample) {
    if (capacity_ == 0) return;
    storage_[write_ & mask()] = sample;
    if (isFull()) read_ = advance(read_);
    write_ = advance(write_);
  }
  // Stores the samples in order, in at most two runs (the ring's end, then
  // its start); like push, a full ring loses its oldest samples, and of more
  // samples than the capacity only the newest stay.
  void write(kivocore::span<const T> samples) {
    if (capacity_ == 0) return;
    size_t count = samples.size();
    const T* from = samples.data();
    if (count > capacity_) {
      from += count - capacity_;
      count = capacity_;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const uint32_t room = capacity_ - size();
    const uint32_t at = write_ & mask();
    const uint32_t first = std::min(n, capacity_ - at);
    std::copy_n(from, first, storage_.data() + at);
    std::copy_n(from + first, n - first, storage_.data());
    if (n > room) read_ = advance(read_, n - room);
    write_ = advance(write_, n);
  }

  // The oldest sample, removed; T() when empty.
  T pop() {
    if (isEmpty()) return T();
    const T sample = storage_[read_ & mask()];
    read_ = advance(read_);
    return sample;
  }
  // Pops up to out.size() samples; answers how many were read.
  // Pops up to out.size() samples in at most two runs; answers how many were
  // read.
  uint32_t read(kivocore::span<T> out) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(out.size(), size()));
    const uint32_t at = read_ & mask();
    const uint32_t first = std::min(n, capacity_ - at);
    std::copy_n(storage_.data() + at, first, out.data());
    std::copy_n(storage_.data(), n - first, out.data() + first);
    read_ = advance(read_, n);
    return n;
  }
  // The oldest count samples when they lie in one run of the storage (they
  // can then be worked on in place); null when fewer are stored or they wrap.
  T* front(uint32_t count) {
    if (count > size()) return nullptr;
    const uint32_t at = read_ & mask();
    return at + count <= capacity_ ? storage_.data() + at : nullptr;
  }
  void discard(uint32_t count) { read_ = advance(read_, std::min(count, size())); }
  void clear() { discard(size()); }

 private:
  uint32_t mask() const { return capacity_ - 1; }
  // Counters run modulo twice the capacity, so full and empty differ.
  uint32_t advance(uint32_t counter, uint32_t by = 1) const {
    return (counter + by) & (2 * capacity_ - 1);
  }

  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t capacity_ = 0;
  std::vector<T> storage_;
};

using RingBufferX = BasicRingBuffer<float>;

}  // namespace ostrel
