// A lock-free queue between one producer thread and one consumer thread,
// holding at most `capacity` records in storage made at construction.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "music_dsp/core/copyable_atomic.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

template <typename T>
class SpscFifo {
 public:
  // Throws std::invalid_argument for a negative capacity or one whose slot
  // count does not fit the 32-bit indices.
  explicit SpscFifo(std::int32_t capacity) { initialise(capacity); }

  // Resizes to capacity + 1 slots and empties the queue. Not safe while
  // either side is running; the slot array is never reallocated otherwise.
  void initialise(std::int32_t capacity) {
    if (capacity < 0 || capacity == std::numeric_limits<std::int32_t>::max()) {
      throw std::invalid_argument("SpscFifo: invalid capacity " + std::to_string(capacity));
    }
    slots.resize(static_cast<std::size_t>(capacity) + 1);
    maxIndex = capacity;
    readIndex.store(0);
    writeIndex.store(0);
  }

  std::int32_t capacity() const { return maxIndex; }

  // Producer. False, and the record stays with the caller, when full.
  bool push(const T& record) {
    if (full()) return false;
    const std::int32_t w = writeIndex.load();
    slots[static_cast<std::size_t>(w)] = record;
    // Publishing the index only after the slot is written is what lets the
    // consumer read it without a lock.
    writeIndex.store(next(w));
    return true;
  }
  bool push(T&& record) {
    if (full()) return false;
    const std::int32_t w = writeIndex.load();
    slots[static_cast<std::size_t>(w)] = std::move(record);
    writeIndex.store(next(w));
    return true;
  }

  // Consumer. False when empty; otherwise moves the oldest record out.
  bool pop(T& record) {
    if (empty()) return false;
    const std::int32_t r = readIndex.load();
    record = std::move(slots[static_cast<std::size_t>(r)]);
    readIndex.store(next(r));
    return true;
  }

  // Consumer. Pops and discards until empty.
  void drain() {
    T discarded{};
    while (pop(discarded)) {
    }
  }

  std::int32_t size() const {
    const std::int32_t r = readIndex.load();
    const std::int32_t w = writeIndex.load();
    return w >= r ? w - r : w + maxIndex - r + 1;
  }
  bool empty() const { return size() == 0; }
  bool full() const { return size() == maxIndex; }

 private:
  std::int32_t next(std::int32_t i) const { return i < maxIndex ? i + 1 : 0; }

  std::vector<T> slots;
  std::int32_t maxIndex = 0;
  // Written only by the consumer.
  copyable_atomic<std::int32_t> readIndex;
  // Written only by the producer.
  copyable_atomic<std::int32_t> writeIndex;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
