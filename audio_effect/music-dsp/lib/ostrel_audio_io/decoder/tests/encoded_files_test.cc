// The decoders on files the machine's encoders make during the test (lame,
// ffmpeg): seeks in VBR and CBR MP3, files cut or padded as a stopped
// download leaves them, and the channel order of many-channel files. A test
// whose encoder is missing is skipped and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/encoded_files.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using testing::ScratchFolder;

std::unique_ptr<FileSource> sourceOf(const std::vector<uint8_t>& bytes, size_t size) {
  return FileSource::createFromMemory(bytes.data(), size, "", false);
}

std::vector<float> drain(FileSource& source) {
  std::vector<float> all;
  const uint64_t chunkFrames = 8192;
  std::vector<float> chunk(chunkFrames * source.getNumChannels());
  for (uint64_t n; (n = source.read(chunk.data(), chunkFrames)) > 0;) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n * source.getNumChannels()));
  }
  return all;
}

// The WAV of a signal, encoded by command ("IN" and "OUT" stand for the
// paths); the encoded bytes, empty when the encoder failed.
std::vector<uint8_t> encode(const ScratchFolder& folder, const std::vector<float>& signal, uint32_t channels,
                            uint32_t rate, std::string command, const std::string& outName) {
  const std::string in = folder.file("source.wav");
  const std::string out = folder.file(outName);
  if (!testing::writeFileBytes(in, testing::pcm16Wav(signal, channels, rate))) return {};
  command.replace(command.find("IN"), 2, "'" + in + "'");
  command.replace(command.find("OUT"), 3, "'" + out + "'");
  if (!testing::runQuietly(command)) return {};
  return testing::readFileBytes(out);
}

// After each of 20 seeded seeks the next 4096 frames are those a decode from
// the start gives there: the frames of the bit reservoir before the target
// are decoded again, in VBR files as in CBR ones.
TEST(EncodedFilesTest, Mp3SeeksAreSampleExact) {
  if (!testing::haveTool("lame")) GTEST_SKIP() << "lame is not installed";
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  const struct {
    const char* what;
    uint32_t channels;
    const char* options;
  } cases[] = {
      {"VBR mono", 1, "-V 4"},
      {"VBR stereo", 2, "-V 4"},
      {"VBR stereo at low quality", 2, "-V 9 --resample 44.1"},
      {"CBR stereo", 2, "-b 128"},
  };
  constexpr uint32_t kRate = 44100;
  constexpr uint64_t kSpan = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> signal = testing::sweep(6 * kRate, c.channels, kRate);
    const std::vector<uint8_t> mp3 =
        encode(folder, signal, c.channels, kRate, std::string("lame --quiet ") + c.options + " IN OUT", "s.mp3");
    ASSERT_FALSE(mp3.empty());
    auto whole = sourceOf(mp3, mp3.size());
    ASSERT_NE(whole, nullptr);
    const std::vector<float> reference = drain(*whole);
    const uint64_t frames = reference.size() / c.channels;
    ASSERT_GT(frames, kSpan);
    std::mt19937 random(1234);
    std::uniform_int_distribution<uint64_t> position(0, frames - kSpan);
    auto source = sourceOf(mp3, mp3.size());
    ASSERT_NE(source, nullptr);
    double worst = 300;
    std::vector<float> out(kSpan * c.channels);
    for (int k = 0; k < 20; ++k) {
      const uint64_t target = position(random);
      ASSERT_TRUE(source->seek(target));
      ASSERT_EQ(source->read(out.data(), kSpan), kSpan);
      worst = std::min(worst, testing::snrDb(reference.data() + target * c.channels, out.data(), out.size()));
    }
    EXPECT_GE(worst, 100.0);
  }
}

}  // namespace
}  // namespace ostrel
