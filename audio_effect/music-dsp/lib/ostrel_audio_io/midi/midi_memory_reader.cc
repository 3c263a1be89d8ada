/*
 * Serves the bytes of a MIDI file through one shared cursor, position_, that reads advance and
 * Seek moves. It stays within [0, size], so remaining() cannot wrap. ReadVarLen is built on
 * ReadByte and does not rewind when it fails.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_memory_reader.h"

#include <cstring>

namespace ostrel {

std::int64_t MidiMemoryReader::Read(kivocore::span<std::uint8_t> destination) {
  if (position_ >= data_.size()) return -1;
  const std::uint64_t count =
      destination.size() < remaining() ? destination.size() : remaining();
  if (count > 0) std::memcpy(destination.data(), data_.data() + position_, count);
  position_ += count;
  return static_cast<std::int64_t>(count);
}

int MidiMemoryReader::ReadByte() {
  if (position_ >= data_.size()) return -1;
  return data_[position_++];
}

void MidiMemoryReader::Seek(std::int64_t offset, int origin) {
  const std::int64_t size = static_cast<std::int64_t>(data_.size());
  std::int64_t base = 0;
  if (origin == 1) base = static_cast<std::int64_t>(position_);
  if (origin == 2) base = size;
  // Offsets come from the parser's own arithmetic; clamping keeps a bad one
  // from moving the cursor outside the data.
  std::int64_t target = base;
  if (offset < 0) {
    target = -offset > base ? 0 : base + offset;
  } else {
    // Comparing with the room left avoids an overflowing sum: size 100, base 90 and offset 20 give
    // 100.
    target = offset > size - base ? size : base + offset;
  }
  position_ = static_cast<std::uint64_t>(target);
}

bool MidiMemoryReader::ReadVarLen(std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    const int byte = ReadByte();
    if (byte < 0) return false;
    // Bytes 0x81 0x48 give (1 << 7) | 0x48 = 200; a fifth byte pushes the top bits out.
    result = (result << 7) | static_cast<std::uint32_t>(byte & 0x7F);
    if (byte < 0x80) {
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace ostrel
