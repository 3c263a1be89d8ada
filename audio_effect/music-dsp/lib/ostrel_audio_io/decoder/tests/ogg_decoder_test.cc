// The Ogg decoder on streams that stb_vorbis alone gets wrong: six channels,
// damaged pages, seeks on both.
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

std::vector<float> drain(FileSource& source, uint64_t chunkFrames = 1000) {
  std::vector<float> all;
  std::vector<float> chunk(chunkFrames * source.getNumChannels());
  for (uint64_t n; (n = source.read(chunk.data(), chunkFrames)) > 0;) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n * source.getNumChannels()));
  }
  return all;
}

std::unique_ptr<FileSource> fromBytes(const std::vector<uint8_t>& bytes) {
  return FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
}

// vorbis_six_channels.ogg: 0.5 s at 44100 Hz, stored channel c (in
// Vorbis's order FL FC FR BL BR LFE) a tone of 0.3 * sin(2 * pi * f * t)
// with f = 300 + 200 c, and 80 Hz on the low-frequency channel
// (make_fixtures.sh). The decoder delivers them in the WAV order FL FR FC
// LFE BL BR.
TEST(OggDecoderTest, SixChannelStreamsDecodeEveryChannel) {
  const uint32_t stored[6] = {0, 2, 1, 5, 3, 4};
  const std::string path = testing::fixturePath("vorbis_six_channels.ogg");
  const std::vector<uint8_t> bytes = testing::readFileBytes(path);
  auto fromMemory = fromBytes(bytes);
  ASSERT_NE(fromMemory, nullptr);
  OggDecoder fromFile;
  ASSERT_EQ(fromFile.open(path), 0);
  EXPECT_EQ(fromFile.getNumChannels(), 6u);
  EXPECT_EQ(fromMemory->getNumChannels(), 6u);
  EXPECT_EQ(fromMemory->getSampleRate(), 44100u);
  EXPECT_EQ(fromMemory->getNumFrames(), 22050u);
  const std::vector<float> decoded = drain(*fromMemory);
  ASSERT_EQ(decoded.size(), 22050u * 6);
  for (uint32_t c = 0; c < 6; ++c) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = 0; n < 22050; ++n) {
      const double f = stored[c] == 5 ? 80 : 300 + 200 * stored[c];
      const double x = 0.3 * std::sin(2 * M_PI * f * static_cast<double>(n) / 44100);
      const double y = decoded[n * 6 + c];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.99) << "channel " << c;
  }
  std::vector<float> fileDecoded;
  for (std::vector<float> chunk; !(chunk = fromFile.read(6000)).empty();) {
    fileDecoded.insert(fileDecoded.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(fileDecoded, decoded);
  // Seeks land on the sample a continuous read gives there.
  for (uint64_t target : {uint64_t{15000}, uint64_t{17}, uint64_t{22050}}) {
    ASSERT_TRUE(fromMemory->seek(target)) << target;
    std::vector<float> out(100 * 6);
    const uint64_t got = fromMemory->read(out.data(), 100);
    ASSERT_EQ(got, std::min<uint64_t>(100, 22050 - target)) << target;
    for (uint64_t i = 0; i < got * 6; ++i) EXPECT_NEAR(out[i], decoded[target * 6 + i], 1e-6) << target;
  }
  EXPECT_FALSE(fromMemory->seek(22051));
}

// Seeks through stb_vorbis decode forward: exactly the samples of a
// continuous read, forwards, backwards and within one frame.
TEST(OggDecoderTest, SeeksAreSampleExact) {
  const std::vector<uint8_t> bytes = testing::readFileBytes(testing::fixturePath("vorbis_stereo.ogg"));
  auto source = fromBytes(bytes);
  ASSERT_NE(source, nullptr);
  const std::vector<float> reference = drain(*source, 1 << 20);
  const uint64_t frames = source->getNumFrames();
  ASSERT_EQ(reference.size(), frames * 2);
  for (uint64_t target : {uint64_t{30000}, uint64_t{100}, uint64_t{101}, uint64_t{99}, uint64_t{0},
                          frames - 1, uint64_t{20000}}) {
    ASSERT_TRUE(source->seek(target)) << target;
    std::vector<float> out(3000 * 2);
    const uint64_t got = source->read(out.data(), 3000);
    ASSERT_EQ(got, std::min<uint64_t>(3000, frames - target)) << target;
    out.resize(got * 2);
    EXPECT_EQ(out, std::vector<float>(reference.begin() + static_cast<ptrdiff_t>(target * 2),
                                      reference.begin() + static_cast<ptrdiff_t>((target + got) * 2)))
        << target;
  }
  EXPECT_TRUE(source->seek(frames));
  float tail[8];
  EXPECT_EQ(source->read(tail, 4), 0u);
  EXPECT_FALSE(source->seek(frames + 1));
}

// A damaged page ends the stream there: the reported length is what reads
// deliver, and seeks anywhere fail or land without aborting the process.
TEST(OggDecoderTest, DamagedPagesEndTheStream) {
  // vorbis_stereo.ogg holds two audio pages: bytes 3993-8220 end at frame
  // 41536, bytes 8221-8738 at frame 44100.
  const std::vector<uint8_t> good = testing::readFileBytes(testing::fixturePath("vorbis_stereo.ogg"));
  std::vector<uint8_t> lastPageChanged = good;
  lastPageChanged[8500] ^= 0x55;
  std::vector<uint8_t> firstPageChanged = good;
  firstPageChanged[6000] ^= 0x55;
  const std::vector<uint8_t> cutInLastPage(good.begin(), good.begin() + 8400);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t frames;  // 0: refused, no audio page is sound
  } cases[] = {
      {"every audio page damaged (as found by a host)",
       testing::readFileBytes(testing::fixturePath("vorbis_damaged_pages.ogg")), 0},
      {"one byte changed in the first audio page", firstPageChanged, 0},
      {"one byte changed in the last page", lastPageChanged, 41536},
      {"cut inside the last page", cutInLastPage, 41536},
  };
  auto whole = fromBytes(good);
  ASSERT_NE(whole, nullptr);
  const uint64_t wholeFrames = whole->getNumFrames();
  const std::vector<float> wholeDecoded = drain(*whole);
  for (const auto& c : cases) {
    kivotest::PrintLogCapture log;
    auto source = fromBytes(c.bytes);
    if (c.frames == 0) {
      EXPECT_EQ(source, nullptr) << c.what;
      EXPECT_FALSE(log.Texts().empty()) << c.what;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.what;
    EXPECT_EQ(source->getNumFrames(), c.frames) << c.what;
    const uint64_t frames = source->getNumFrames();
    // What comes out is the sound part of the stream, as the whole file has it.
    const std::vector<float> decoded = drain(*source);
    ASSERT_EQ(decoded.size(), frames * 2) << c.what;
    EXPECT_EQ(decoded, std::vector<float>(wholeDecoded.begin(), wholeDecoded.begin() + static_cast<ptrdiff_t>(frames * 2)))
        << c.what;
    for (uint64_t target : {frames, frames / 2, uint64_t{0}, frames + 1, uint64_t{56384}, wholeFrames}) {
      const bool landed = source->seek(target);
      EXPECT_EQ(landed, target <= frames) << c.what << " seek to " << target;
      if (!landed) continue;
      std::vector<float> out(1000 * source->getNumChannels());
      EXPECT_EQ(source->read(out.data(), 1000), std::min<uint64_t>(1000, frames - target)) << c.what;
    }
  }
}

}  // namespace
}  // namespace ostrel
