// A read position over bytes held in memory that knows how many remain and
// refuses any read or seek past the end: a refused call answers false and
// leaves the position and the out value as they were. Integers are
// little-endian, as in every engine container.
#pragma once

#include <cstdint>

namespace kivo {

class ByteReader {
 public:
  ByteReader(const void* data, uint64_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return size_ - position_; }
  const uint8_t* current() const { return data_ + position_; }

  bool Seek(uint64_t position) {
    if (position > size_) return false;
    position_ = position;
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }
  bool ReadU32(uint32_t& value) { return ReadLittleEndian(4, value); }
  bool ReadU64(uint64_t& value) { return ReadLittleEndian(8, value); }
  bool ReadI32(int32_t& value) {
    uint32_t raw = 0;
    if (!ReadU32(raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
  }

 private:
  template <typename T>
  bool ReadLittleEndian(uint64_t count, T& value) {
    if (count > remaining()) return false;
    T result = 0;
    for (uint64_t i = 0; i < count; ++i) result |= static_cast<T>(data_[position_ + i]) << (8 * i);
    value = result;
    position_ += count;
    return true;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// True when [offset, offset + length) lies inside `size` bytes, without
// overflowing.
inline bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace kivo
