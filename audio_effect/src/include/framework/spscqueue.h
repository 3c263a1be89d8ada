// A lock-free bounded queue between exactly one producing and one consuming
// thread. It holds at most capacity - 1 elements. Each side loads its own
// index relaxed and the other side's with acquire, and publishes its own with
// release, so an element is whole before the consumer sees it and destroyed
// before the producer reuses its slot. head and tail sit on separate 128-byte
// lines, and a line of spare slots pads both ends of the storage, so the two
// threads do not share cache lines.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

template <typename T>
class spscqueue {
 public:
  static constexpr size_t kLineSize = 128;
  static constexpr size_t kSpacer = (kLineSize - 1) / sizeof(T) + 1;

  // Throws std::invalid_argument "size < 2" for a capacity below 2.
  explicit spscqueue(size_t capacity) : capacity_(capacity) {
    if (capacity_ < 2) throw std::invalid_argument("size < 2");
    slots_ = std::allocator<T>().allocate(capacity_ + 2 * kSpacer);
    assert(reinterpret_cast<const char*>(&tail_) - reinterpret_cast<const char*>(&head_) >=
           static_cast<std::ptrdiff_t>(kLineSize));
  }
  spscqueue(const spscqueue&) = delete;
  spscqueue& operator=(const spscqueue&) = delete;

  ~spscqueue() {
    while (front() != nullptr) pop();
    std::allocator<T>().deallocate(slots_, capacity_ + 2 * kSpacer);
  }

  // Producer side: false, with the queue unchanged, when full.
  bool try_push(const T& value) { return emplace(value); }
  bool try_push(T&& value) { return emplace(std::move(value)); }
  // Producer side: a value offered to a full queue is dropped.
  void push(const T& value) { try_push(value); }
  void push(T&& value) { try_push(std::move(value)); }

  // Consumer side: the oldest element, or null when empty.
  T* front() {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return nullptr;
    return slot(tail);
  }

  // Consumer side; the queue must not be empty.
  void pop() {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    assert(head_.load(std::memory_order_acquire) != tail);
    slot(tail)->~T();
    tail_.store(next(tail), std::memory_order_release);
  }

  // Either side; a snapshot while the other side runs.
  size_t size() const {
    const std::ptrdiff_t diff = static_cast<std::ptrdiff_t>(head_.load(std::memory_order_acquire)) -
                                static_cast<std::ptrdiff_t>(tail_.load(std::memory_order_acquire));
    return static_cast<size_t>(diff < 0 ? diff + static_cast<std::ptrdiff_t>(capacity_) : diff);
  }

  size_t capacity() const { return capacity_; }

 private:
  template <typename U>
  bool emplace(U&& value) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t following = next(head);
    if (following == tail_.load(std::memory_order_acquire)) return false;
    new (slot(head)) T(std::forward<U>(value));
    head_.store(following, std::memory_order_release);
    return true;
  }
  size_t next(size_t index) const { return index + 1 == capacity_ ? 0 : index + 1; }
  T* slot(size_t index) const { return slots_ + index + kSpacer; }

  const size_t capacity_;
  T* slots_ = nullptr;
  alignas(kLineSize) std::atomic<size_t> head_{0};
  // The alignment also rounds the object up, keeping whatever follows the
  // queue off tail's line.
  alignas(kLineSize) std::atomic<size_t> tail_{0};
};
