// A single-producer single-consumer queue of sample vectors that moves
// blocks by swapping vectors rather than copying them: Insert hands the
// producer back the slot's old vector, Remove the consumer, so once every
// vector has its length neither side allocates. Only the element count is
// shared between the two threads.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <vector>

namespace kivo {

class SwapQueue {
 public:
  static constexpr size_t kDefaultSlots = 50;

  // `slots` copies of `prototype` (at least one slot).
  explicit SwapQueue(const std::vector<float>& prototype, size_t slots = kDefaultSlots)
      : slots_(slots == 0 ? 1 : slots, prototype) {}
  SwapQueue(const SwapQueue&) = delete;
  SwapQueue& operator=(const SwapQueue&) = delete;

  // Producer side. false, *block unchanged, when every slot is taken.
  bool Insert(std::vector<float>* block) {
    if (count_.load(std::memory_order_acquire) == slots_.size()) return false;
    slots_[write_].swap(*block);
    const size_t before = count_.fetch_add(1, std::memory_order_release);
    assert(before < slots_.size());
    (void)before;
    write_ = write_ + 1 == slots_.size() ? 0 : write_ + 1;
    return true;
  }

  // Consumer side. false, *block unchanged, when the queue is empty.
  bool Remove(std::vector<float>* block) {
    if (count_.load(std::memory_order_acquire) == 0) return false;
    slots_[read_].swap(*block);
    count_.fetch_sub(1, std::memory_order_release);
    read_ = read_ + 1 == slots_.size() ? 0 : read_ + 1;
    return true;
  }

  size_t slots() const { return slots_.size(); }
  size_t size() const { return count_.load(std::memory_order_acquire); }

 private:
  std::vector<std::vector<float>> slots_;
  size_t write_ = 0;  // producer only
  size_t read_ = 0;   // consumer only
  std::atomic<size_t> count_{0};
};

}  // namespace kivo
