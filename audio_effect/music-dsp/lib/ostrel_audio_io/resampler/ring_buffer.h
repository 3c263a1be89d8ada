// A single-threaded sample ring with one slot always free: write and read cut
// their counts to what fits, and grownCopy moves the unread samples into a
// larger ring.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel {

template <typename T>
class RingBuffer {
 public:
  // The extra slot tells a full ring from an empty one, since equal indexes mean empty. A negative
  // capacity counts as 0.
  explicit RingBuffer(int capacity) : data_(static_cast<size_t>(std::max(capacity, 0)) + 1) {}
  virtual ~RingBuffer() = default;
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  int write(const T* source, int n) {
    n = std::clamp(n, 0, getWritable());
    // The run up to the end of the storage goes first and the rest continues at index 0. With
    // length 5 and write_ at 4, three samples go to slots 4, 0 and 1, leaving write_ at 2.
    const int first = std::min(n, length() - write_);
    std::copy(source, source + first, data_.begin() + write_);
    std::copy(source + first, source + n, data_.begin());
    write_ = (write_ + n) % length();
    return n;
  }

  int read(T* destination, int n) {
    n = std::clamp(n, 0, getReadable());
    const int first = std::min(n, length() - read_);
    std::copy(data_.begin() + read_, data_.begin() + read_ + first, destination);
    std::copy(data_.begin(), data_.begin() + (n - first), destination + first);
    read_ = (read_ + n) % length();
    return n;
  }

  int getReadable() const {
    if (write_ > read_) return write_ - read_;
    if (write_ < read_) return write_ + length() - read_;
    return 0;
  }
  int getWritable() const {
    // With read_ 3, write_ 2 and length 5 this gives 5, which wraps to 0: the ring is full.
    int w = read_ + length() - write_ - 1;
    if (w >= length()) w -= length();
    return w;
  }
  int getCapacity() const { return length() - 1; }

  std::unique_ptr<RingBuffer> grownCopy(int new_capacity) const {
    // Never smaller than the unread samples, so neither write below is cut short.
    auto grown = std::make_unique<RingBuffer>(std::max(new_capacity, getReadable()));
    const int readable = getReadable();
    const int first = std::min(readable, length() - read_);
    // Oldest samples first: the new ring starts at index 0, so a wrapped run becomes contiguous.
    grown->write(data_.data() + read_, first);
    grown->write(data_.data(), readable - first);
    return grown;
  }

 private:
  int length() const { return static_cast<int>(data_.size()); }

  std::vector<T> data_;
  int write_ = 0;
  int read_ = 0;
};

}  // namespace ostrel
