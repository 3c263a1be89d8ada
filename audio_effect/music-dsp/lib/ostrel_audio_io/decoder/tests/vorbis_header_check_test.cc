/*
 * Starts from a mono Ogg Vorbis file that the header check accepts, damages one header field in
 * each of several copies, and expects both the check and the decoder's open to refuse every copy.
 * The places to damage are found by searching for the packet signatures, so they follow the layout
 * of the fixture.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_header_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

// Gives bytes.size() when the text does not occur, which is what the ASSERT_LT on setup tests for.
size_t find(const std::vector<uint8_t>& bytes, const std::string& text) {
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) - bytes.begin());
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Headers whose lengths would make stb_vorbis write outside its memory are
// refused before it sees them; the decoder then fails to open cleanly.
TEST(VorbisHeaderCheckTest, RefusesLyingHeaders) {
  const std::vector<uint8_t> good = testing::readFileBytes(testing::fixturePath("vorbis_mono.ogg"));
  ASSERT_TRUE(vorbisHeadersAreSound(good));
  const size_t comment = find(good, "\x03vorbis");
  const size_t setup = find(good, "\x05vorbis");
  ASSERT_LT(setup, good.size());
  uint32_t vendorLength = 0;
  std::memcpy(&vendorLength, good.data() + comment + 7, 4);
  // Seven signature bytes and the 4-byte vendor length precede the vendor text, and the comment
  // count follows it: a 10-byte vendor would put the count at comment + 21.
  const size_t countAt = comment + 11 + vendorLength;

  std::vector<uint8_t> vendor = good;
  put32(vendor, comment + 7, 0xFFFFFFF0u);
  std::vector<uint8_t> count = good;
  put32(count, countAt, 0x20000001u);
  std::vector<uint8_t> codebook = good;  // first codebook: 65535 dimensions of 2^24 entries
  // Signature (7 bytes), codebook count (1) and codebook sync pattern (3) come first, so offsets
  // 11-12 hold the dimensions and 13-15 the entry count.
  codebook[setup + 11] = 0xFF;
  codebook[setup + 12] = 0xFF;
  codebook[setup + 13] = 0xFF;
  codebook[setup + 14] = 0xFF;
  codebook[setup + 15] = 0xFF;
  std::vector<uint8_t> continued = good;
  continued[5] |= 0x01;  // the first page claims to continue a packet
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(setup + 20));

  for (const auto* bytes : {&vendor, &count, &codebook, &continued, &cut}) {
    EXPECT_FALSE(vorbisHeadersAreSound(*bytes));
    OggDecoder decoder;
    kivotest::StartPrintLogCapture();
    EXPECT_EQ(decoder.open(std::make_shared<MemoryResourceStream>(bytes->data(), bytes->size(), false)), -1);
    EXPECT_EQ(kivotest::StopPrintLogCapture(), "[ERROR][OggDecoder]cannot open memory\n");
  }
}

}  // namespace
}  // namespace ostrel
