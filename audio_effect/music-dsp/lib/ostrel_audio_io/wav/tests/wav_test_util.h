// Builds WAV files byte by byte for the reader and writer tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_memory_source.h"

namespace wav_test {

using Bytes = std::vector<uint8_t>;

// Low byte first. Only the lower 16 bits are kept, so larger values are cut without notice.
inline void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Adds neither length nor terminator, so chunk codes passed here must be exactly four characters,
// trailing space included.
inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

struct Chunk {
  std::string code;
  Bytes data;
  // The size field written, when it should lie about the data.
  int64_t declared_size = -1;
};

// Joins the chunks in the order given and checks nothing, so malformed files can be built as
// easily as good ones.
inline Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes body;
  PutText(body, "WAVE");
  for (const Chunk& chunk : chunks) {
    PutText(body, chunk.code);
    PutU32(body, chunk.declared_size >= 0 ? static_cast<uint32_t>(chunk.declared_size)
                                          : static_cast<uint32_t>(chunk.data.size()));
    body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    // An odd chunk gets its pad byte only when its size is the true one; with a declared size the
    // data goes out exactly as given.
    if (chunk.data.size() % 2 == 1 && chunk.declared_size < 0) body.push_back(0);
  }
  Bytes out;
  PutText(out, "RIFF");
  // Counts "WAVE" and the chunks as they really are, but not these first 8 bytes, even when a
  // chunk declares a false size.
  PutU32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Without a block_align the value is worked out: 2 channels of 16 bits give 4, and 44100 Hz then
// gives 176400 bytes per second. Passing one makes a header that contradicts itself.
inline Chunk Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 int32_t block_align = -1) {
  const uint32_t align = block_align >= 0 ? static_cast<uint32_t>(block_align)
                                          : static_cast<uint32_t>(channels * (bits / 8));
  Chunk chunk{"fmt ", {}};
  PutU16(chunk.data, tag);
  PutU16(chunk.data, channels);
  PutU32(chunk.data, rate);
  PutU32(chunk.data, rate * align);
  PutU16(chunk.data, align);
  PutU16(chunk.data, bits);
  return chunk;
}

// An extensible format chunk whose sub-format GUID carries `sub_tag`.
inline Chunk FmtExtensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t sub_tag) {
  Chunk chunk = Fmt(0xFFFE, channels, rate, bits);
  // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
  PutU16(chunk.data, 22);
  PutU16(chunk.data, bits);
  // The mask names front left and front right whatever the channel count is.
  PutU32(chunk.data, 3);
  PutU16(chunk.data, sub_tag);
  const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  chunk.data.insert(chunk.data.end(), tail, tail + 14);
  return chunk;
}

inline Chunk Data(Bytes samples) { return Chunk{"data", std::move(samples)}; }

// A 16-bit PCM file of the given interleaved samples.
inline Bytes Pcm16(uint16_t channels, const std::vector<int16_t>& samples) {
  Bytes data;
  for (int16_t s : samples) PutU16(data, static_cast<uint16_t>(s));
  return Riff({Fmt(1, channels, 48000, 16), Data(data)});
}

// A reader over the bytes, which must outlive it.
inline std::unique_ptr<WavInput> Open(const Bytes& bytes) {
  return std::make_unique<WavInput>(
      std::make_unique<WavMemorySource>(kivocore::span<const uint8_t>(bytes.data(), bytes.size())));
}

}  // namespace wav_test
