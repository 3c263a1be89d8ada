/*
 * Checks how FileSource picks a decoder for bytes in memory, how reads and seeks move its
 * position, and how it releases bytes it was given to own. The create helper runs the factory with
 * log capture on and returns the source together with the captured lines, so a test can compare
 * both. Expected samples come from the WAV fixture, which pairs the encoded bytes with the decoded
 * floats. Positions and read counts are in frames, while buffers and expected values are indexed
 * by single sample.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using testing::WavEncoding;

// Compared whole with the captured log, so the wording and the final newline must match exactly.
constexpr char kUnknown[] =
    "FileSource::createFromStream detector format unknown, fallback to detect extension\n";
constexpr char kNoExtension[] = "FileSource::createFromStream detector detect extension failed\n";

struct Made {
  std::unique_ptr<FileSource> source;
  std::string printed;  // the lines the host's log callback received
};

// With a host callback installed, every line goes to it and nothing to
// standard output.
Made create(const std::vector<uint8_t>& bytes, const std::string& extension) {
  kivotest::StartPrintLogCapture();
  ::testing::internal::CaptureStdout();
  // The last argument is false: the vector keeps ownership of the bytes.
  auto source = FileSource::createFromMemory(bytes.data(), bytes.size(), extension, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  return {std::move(source), kivotest::StopPrintLogCapture()};
}

TEST(FileSourceTest, ContentWinsOverTheExtension) {
  const auto wav = testing::makeWav(WavEncoding::kPcm24, 2, 100);
  Made made = create(wav.bytes, "mp3");
  ASSERT_NE(made.source, nullptr);
  // An empty log shows that the content was recognised and the fallback to the extension never
  // ran.
  EXPECT_EQ(made.printed, "");
  EXPECT_EQ(made.source->getBitsPerSample(), 24u);
  EXPECT_EQ(made.source->getNumChannels(), 2u);
  EXPECT_EQ(made.source->getSampleRate(), testing::kFixtureRate);
  EXPECT_EQ(made.source->getNumFrames(), 100u);
  EXPECT_EQ(made.source->getPath(), "");
}

TEST(FileSourceTest, UnrecognisedContentFallsBackToTheExtension) {
  const std::vector<uint8_t> noise(64, 0x5A);
  // Extensions match in lower case and without a dot: "WAV" and ".wav" count as no known
  // extension. "flac" is known but has no decoder, so only the first line is printed.
  const struct {
    const char* extension;
    std::string printed;
  } cases[] = {
      {"wav", std::string(kUnknown) + "[ERROR][WavDecoder]cannot open\n[ERROR] failed to open memory\n"},
      {"mp3", std::string(kUnknown) + "[ERROR][MP3Decoder]cannot open memory\n[ERROR] failed to open memory\n"},
      {"ogg", std::string(kUnknown) + "[ERROR][OggDecoder]cannot open memory\n[ERROR] failed to open memory\n"},
      {"WAV", std::string(kUnknown) + kNoExtension},
      {".wav", std::string(kUnknown) + kNoExtension},
      {"", std::string(kUnknown) + kNoExtension},
      {"flac", kUnknown},
  };
  for (const auto& c : cases) {
    Made made = create(noise, c.extension);
    EXPECT_EQ(made.source, nullptr) << c.extension;
    EXPECT_EQ(made.printed, c.printed) << c.extension;
  }
  // Recognised formats without a decoder answer null without a word.
  for (const char* content : {"fLaC\0\0\0\0\0\0\0\0", "\0\0\0\x20" "ftypM4A \0"}) {
    // The length of 12 is given because the contents hold NUL bytes. The second literal is split
    // after \x20, since the f of "ftyp" would otherwise be read as another hexadecimal digit.
    Made made = create(std::vector<uint8_t>(content, content + 12), "wav");
    EXPECT_EQ(made.source, nullptr);
    EXPECT_EQ(made.printed, "");
  }
  EXPECT_EQ(FileSource::createFromStream(nullptr, "wav"), nullptr);
}

TEST(FileSourceTest, ReadsAndSeeksTrackThePosition) {
  const auto wav = testing::makeWav(WavEncoding::kPcm16, 2, 1500);
  auto source = FileSource::createFromMemory(wav.bytes.data(), wav.bytes.size(), "", false);
  ASSERT_NE(source, nullptr);
  // Room for 1000 stereo frames, the most that one read below asks for.
  std::vector<float> out(2000);
  EXPECT_EQ(source->read(out.data(), 1000), 1000u);
  EXPECT_EQ(source->getPosition(), 1000u);
  EXPECT_EQ(source->read(out.data(), 1000), 500u);
  EXPECT_EQ(source->getPosition(), 1500u);
  // The second read returned 500 frames, or 1000 samples, so index 999 is the last sample of the
  // file: 1500 * 2 - 1 = 2999.
  EXPECT_EQ(out[999], wav.expected[2999]);
  // The frame count itself is no valid target, and a refused seek leaves the position alone.
  EXPECT_FALSE(source->seek(1500));
  EXPECT_EQ(source->getPosition(), 1500u);
  ASSERT_TRUE(source->seek(10));
  EXPECT_EQ(source->getPosition(), 10u);
  EXPECT_EQ(source->read(out.data(), 1), 1u);
  // Frame 10 of a stereo file starts at sample 10 * 2 = 20.
  EXPECT_EQ(out[0], wav.expected[20]);
  EXPECT_EQ(source->read(nullptr, 10), 0u);
}

// LeakSanitizer checks that owned blocks are freed, whether the factory
// answers a source or null.
TEST(FileSourceTest, OwnedBytesAreFreedWithTheSourceOrAtOnce) {
  const auto wav = testing::makeWav(WavEncoding::kFloat32, 1, 10);
  // Allocated with new[] and never deleted here, because passing true hands the block to the
  // factory.
  auto* owned = new uint8_t[wav.bytes.size()];
  std::copy(wav.bytes.begin(), wav.bytes.end(), owned);
  auto source = FileSource::createFromMemory(owned, wav.bytes.size(), "", true);
  ASSERT_NE(source, nullptr);
  float first = 0;
  EXPECT_EQ(source->read(&first, 1), 1u);
  EXPECT_EQ(first, wav.expected[0]);

  // Sixteen zero bytes with no extension are refused, so no source exists to free the block later.
  auto* rejected = new uint8_t[16]();
  kivotest::StartPrintLogCapture();
  EXPECT_EQ(FileSource::createFromMemory(rejected, 16, "", true), nullptr);
  kivotest::StopPrintLogCapture();
}

}  // namespace
}  // namespace ostrel
