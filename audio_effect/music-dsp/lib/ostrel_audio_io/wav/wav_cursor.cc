/*
 * Moves through a bounded part of a byte source, building integers from single bytes so that the
 * host's byte order does not matter. The larger reads go through readBytes, which holds the bounds
 * check.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cursor.h"

#include <algorithm>

// position_ is declared before end_ and so is set first, which end_ relies on. With 100 bytes, a
// start of 120 and an end of 50, both become 100 and remaining() is 0 instead of wrapping.
WavCursor::WavCursor(WavByteSource& source, uint64_t start, uint64_t end)
    : source_(source),
      position_(std::min(start, source.size())),
      end_(std::max(position_, std::min(end, source.size()))) {}

bool WavCursor::readBytes(kivocore::span<uint8_t> out) {
  if (out.size() > remaining() || !source_.readAt(position_, out)) return false;
  position_ += out.size();
  return true;
}

bool WavCursor::readU16(uint16_t* value) {
  uint8_t b[2];
  if (!readBytes(b)) return false;
  *value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool WavCursor::readU32(uint32_t* value) {
  uint8_t b[4];
  if (!readBytes(b)) return false;
  *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool WavCursor::readFourCC(FourCC* code) {
  uint32_t value;
  if (!readU32(&value)) return false;
  *code = FourCC::fromValue(value);
  return true;
}

bool WavCursor::skip(uint64_t count) {
  if (count > remaining()) return false;
  position_ += count;
  return true;
}
