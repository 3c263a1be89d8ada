// A read position over a block of little-endian bytes that knows how many
// bytes remain and refuses every read or skip that would pass the end: a
// refused call answers false and leaves the position where it was.
#pragma once

#include <cstdint>
#include <string>

#include "common_util/span.h"

namespace ostrel {

class ByteCursor {
 public:
  explicit ByteCursor(kivocore::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint64_t position() const { return position_; }
  uint64_t remaining() const { return bytes_.size() - position_; }

  bool seekTo(uint64_t position) {
    if (position > bytes_.size()) return false;
    position_ = position;
    return true;
  }
  bool skip(uint64_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }
  bool readUInt8(uint8_t& value) { return readLittleEndian(1, value); }
  bool readUInt16(uint16_t& value) { return readLittleEndian(2, value); }
  bool readUInt32(uint32_t& value) { return readLittleEndian(4, value); }
  bool readString(uint64_t count, std::string& text) {
    if (count > remaining()) return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data() + position_), count);
    position_ += count;
    return true;
  }

 private:
  template <typename T>
  bool readLittleEndian(uint64_t count, T& value) {
    if (count > remaining()) return false;
    T result = 0;
    for (uint64_t i = 0; i < count; ++i) {
      result = static_cast<T>(result | (static_cast<T>(bytes_[position_ + i]) << (8 * i)));
    }
    value = result;
    position_ += count;
    return true;
  }

  kivocore::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

}  // namespace ostrel
