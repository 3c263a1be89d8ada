// Reads little-endian fields of a WAV file between a start and an end offset,
// refusing every read that would pass the end.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/four_cc.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"

class WavCursor {
 public:
  // The end is held within the source's size.
  WavCursor(WavByteSource& source, uint64_t start, uint64_t end);

  uint64_t position() const { return position_; }
  uint64_t remaining() const { return end_ - position_; }

  // Each read moves past what it read; a refused read moves nothing.
  bool readBytes(kivocore::span<uint8_t> out);
  bool readU16(uint16_t* value);
  bool readU32(uint32_t* value);
  bool readFourCC(FourCC* code);
  bool skip(uint64_t count);

 private:
  WavByteSource& source_;
  uint64_t position_;
  const uint64_t end_;
};
