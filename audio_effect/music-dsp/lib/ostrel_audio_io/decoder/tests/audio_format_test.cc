/*
 * Checks how an audio format is told from leading bytes, from a path's extension, and from a file
 * where the two may disagree. Small byte strings built by the helpers go through detect(), which
 * also checks the stream position after each call. The last test writes real files to the test
 * data directory, since it needs names that contradict their content.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"

namespace ostrel {
namespace {

// The bytes of a literal, embedded zeros included.
template <size_t N>
std::vector<uint8_t> bytesOf(const char (&text)[N]) {
  // N counts the literal's closing zero, which is left out: "OggS" has N = 5 and gives 4 bytes.
  return {text, text + N - 1};
}

// An ID3v1 tag is 128 bytes at the end of a file, starting with "TAG"; it must not change what the
// leading bytes say.
std::vector<uint8_t> withTagTrailer(std::vector<uint8_t> bytes) {
  std::vector<uint8_t> trailer(128, ' ');
  trailer[0] = 'T';
  trailer[1] = 'A';
  trailer[2] = 'G';
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

// The second byte decides the case. 0xF1 and 0xF9 differ only in the MPEG version bit (0x08) and
// have both layer bits (0x06) clear, as ADTS requires; 0xFB and 0xF3 have a layer bit set.
std::vector<uint8_t> adts(uint8_t second) {
  std::vector<uint8_t> bytes = {0xFF, second, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  bytes.resize(200, 0);
  return bytes;
}

int32_t detect(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_shared<MemoryResourceStream>(bytes.data(), bytes.size(), false);
  const int32_t format = detectAudioFormat(stream);
  // Detection must rewind whatever it finds, unknown content included, so that the same stream can
  // then be decoded from its start.
  EXPECT_EQ(stream->tell(), 0);
  return format;
}

TEST(AudioFormatTest, ContentIsTestedInOrder) {
  std::vector<uint8_t> id3Adts = bytesOf("ID3\x04");
  // The zeros complete the 10-byte ID3 header with a tag size of 0, so the ADTS frame follows at
  // offset 10.
  id3Adts.resize(10, 0);
  const auto a = adts(0xF1);
  id3Adts.insert(id3Adts.end(), a.begin(), a.end());
  const std::vector<uint8_t> shortTag = bytesOf("TAGxxxxxxxxx");
  // The last size byte is 2, which covers "xx"; the Ogg page is expected at 10 + 2 = 12.
  std::vector<uint8_t> id3Ogg = bytesOf("ID3\x03\0\0\0\0\0\x02xx");
  id3Ogg.insert(id3Ogg.end(), {'O', 'g', 'g', 'S'});
  std::vector<uint8_t> id3Mp3 = bytesOf("ID3\x03\0\0\0\0\0\0");
  const auto frame = adts(0xFB);
  id3Mp3.insert(id3Mp3.end(), frame.begin(), frame.end());
  // A tag that claims 256 MB covers the whole of a small file.
  std::vector<uint8_t> hugeTag = bytesOf("ID3\x03\0\0\x7F\x7F\x7F\x7F");
  // The size bytes hold seven bits each, 268435455 in all, so these ADTS bytes lie inside the
  // claimed tag and the expected answer is MP3, not AAC.
  hugeTag.insert(hugeTag.end(), a.begin(), a.end());
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t format;
  } cases[] = {
      {"wav", bytesOf("RIFF\x24\0\0\0WAVEfmt "), kAudioFormatWav},
      {"wav with a TAG trailer", withTagTrailer(bytesOf("RIFF\x24\0\0\0WAVEfmt ")), kAudioFormatWav},
      {"wav cut to 11 bytes", bytesOf("RIFF\x24\0\0\0WAV"), kAudioFormatUnknown},
      {"m4a", bytesOf("\0\0\0\x20" "ftypM4A "), kAudioFormatM4a},
      {"ogg in 4 bytes", bytesOf("OggS"), kAudioFormatOgg},
      {"flac in 5 bytes", bytesOf("fLaC\0"), kAudioFormatFlac},
      {"id3", bytesOf("ID3\x03\0\0\0\0\0\0"), kAudioFormatMp3},
      {"mpeg frame sync", adts(0xFB), kAudioFormatMp3},
      {"adts mpeg-4", adts(0xF1), kAudioFormatAac},
      {"adts mpeg-2", adts(0xF9), kAudioFormatAac},
      {"layer bits set", adts(0xF3), kAudioFormatUnknown},
      {"adts with a TAG trailer", withTagTrailer(adts(0xF1)), kAudioFormatAac},
      {"adts behind id3", id3Adts, kAudioFormatAac},
      {"adts behind id3 with a TAG trailer", withTagTrailer(id3Adts), kAudioFormatAac},
      {"ogg behind id3", id3Ogg, kAudioFormatOgg},
      {"mpeg frame behind id3", id3Mp3, kAudioFormatMp3},
      {"id3 claiming more than the file", hugeTag, kAudioFormatMp3},
      {"not an id3 header (size byte above 0x7F)", bytesOf("ID3\x03\0\0\x80\0\0\0"), kAudioFormatUnknown},
      {"TAG at the start of a short file", shortTag, kAudioFormatUnknown},
      {"three bytes", bytesOf("Ogg"), kAudioFormatUnknown},
      {"empty", {}, kAudioFormatUnknown},
  };
  // The label is printed on failure, as the loop gives each case the same line.
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.format) << c.what;
  EXPECT_EQ(detectAudioFormat(nullptr), kAudioFormatUnknown);
}

// Matching is case-sensitive and takes what follows the last dot, so "b.tar.ogg" is Ogg. The
// extension itself is passed without its dot.
TEST(AudioFormatTest, ExtensionsMatchExactly) {
  const struct {
    const char* path;
    int32_t format;
  } cases[] = {
      {"a.wav", kAudioFormatWav}, {"a.WAV", kAudioFormatUnknown}, {"b.tar.ogg", kAudioFormatOgg},
      {"noext", kAudioFormatUnknown}, {"x.mp3", kAudioFormatMp3}, {"x.m4a", kAudioFormatM4a},
      {"x.aac", kAudioFormatAac}, {"x.flac", kAudioFormatFlac}, {"x.", kAudioFormatUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(audioFormatFromPath(c.path), c.format) << c.path;
  EXPECT_EQ(audioFormatFromExtension(".wav"), kAudioFormatUnknown);
  EXPECT_EQ(audioFormatFromExtension("wav"), kAudioFormatWav);
  // The index is the format code, so this order ties each number to its name; 7 and -1 lie outside
  // the known codes.
  const char* names[] = {"unknown", "wav", "mp3", "m4a", "aac", "ogg", "flac", "unknown"};
  for (int32_t code = 0; code < 8; ++code) EXPECT_EQ(audioFormatName(code), names[code]);
  EXPECT_EQ(audioFormatName(-1), "unknown");
}

TEST(AudioFormatTest, FilesFallBackToTheirExtension) {
  const std::string dir = KIVO_TEST_DATA_DIR;
  const auto wav = testing::makeWav(testing::WavEncoding::kPcm16, 1, 10);
  ASSERT_TRUE(testing::writeFileBytes(dir + "/format_probe.ogg", wav.bytes));
  ASSERT_TRUE(testing::writeFileBytes(dir + "/format_probe.mp3", bytesOf("not audio at all")));
  // Recognised content wins over the extension.
  EXPECT_EQ(detectAudioFormatOfFile(dir + "/format_probe.ogg"), kAudioFormatWav);
  // Content that matches nothing leaves the decision to the extension.
  EXPECT_EQ(detectAudioFormatOfFile(dir + "/format_probe.mp3"), kAudioFormatMp3);
  // This file is not written by the test: a path that cannot be opened is still answered from its
  // extension.
  EXPECT_EQ(detectAudioFormatOfFile(dir + "/missing.flac"), kAudioFormatFlac);
}

}  // namespace
}  // namespace ostrel
