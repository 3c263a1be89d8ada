// A read cursor over the bytes of a MIDI file held in memory. It knows how many
// bytes remain and never reads or moves past either end.
#pragma once

#include <cstdint>

#include "common_util/span.h"

namespace ostrel {

class MidiMemoryReader {
 public:
  explicit MidiMemoryReader(kivocore::span<const std::uint8_t> data) : data_(data) {}

  // Copies as many bytes as remain, at most destination.size(); -1 when the
  // cursor already stands at the end.
  std::int64_t Read(kivocore::span<std::uint8_t> destination);
  // The next byte (0-255), or -1 at the end.
  int ReadByte();
  // Position (low 32 bits).
  std::uint32_t Tell() const { return static_cast<std::uint32_t>(position_); }
  // origin 0: from the start, 1: from the position, 2: from the end. The
  // result is kept within [0, size].
  void Seek(std::int64_t offset, int origin);
  // A variable-length quantity of at most 5 bytes (kept in 32 bits); false at
  // the end of data or when a fifth byte still has bit 7 set.
  bool ReadVarLen(std::uint32_t* value);

  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return data_.size(); }
  std::uint64_t remaining() const { return data_.size() - position_; }

 private:
  const kivocore::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

}  // namespace ostrel
