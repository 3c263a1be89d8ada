// The decoders on files the machine's encoders make during the test (lame,
// ffmpeg): seeks in VBR and CBR MP3, files cut or padded as a stopped
// download leaves them, and the channel order of many-channel files. A test
// whose encoder is missing is skipped and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The frames a cut or padded file holds against ffmpeg's decode of the same
// bytes: the decoded length (within one codec frame) and the SNR over the
// frames both have, at lag 0.
struct Comparison {
  int64_t lengthDifference = 0;
  double snr = 0;
};

Comparison compareWithFfmpeg(const ScratchFolder& folder, const std::vector<uint8_t>& bytes, size_t size,
                             const std::string& name, uint32_t channels, uint64_t endFrames) {
  Comparison c;
  auto source = sourceOf(bytes, size);
  EXPECT_NE(source, nullptr) << name << " of " << size << " bytes";
  if (source == nullptr) return c;
  const std::vector<float> ours = drain(*source);
  EXPECT_EQ(ours.size(), source->getNumFrames() * channels) << name << " of " << size << " bytes";
  const std::string path = folder.file(name);
  EXPECT_TRUE(testing::writeFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size))));
  const std::vector<float> theirs = testing::ffmpegDecode(folder, path);
  c.lengthDifference = static_cast<int64_t>(ours.size() / channels) - static_cast<int64_t>(theirs.size() / channels);
  // The last frames before the damage are left out: the decoders treat a
  // frame whose reservoir or overlap partner is missing differently.
  const size_t common = std::min(ours.size(), theirs.size());
  const size_t compared = common > endFrames * channels ? common - endFrames * channels : 0;
  EXPECT_GT(compared, 0u) << name << " of " << size << " bytes";
  c.snr = testing::snrDb(theirs.data(), ours.data(), compared);
  return c;
}

// An ADTS file cut inside a frame at several places, or with zero bytes
// after its last frame, decodes every whole frame (the length ffmpeg gives,
// within a frame), the same samples as the whole file there, and says where
// it stopped.
TEST(EncodedFilesTest, CutOrPaddedAdtsDecodesEveryWholeFrame) {
  if (!KIVO_WITH_FAAD2) GTEST_SKIP() << "built without FAAD2";
  if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  constexpr uint32_t kRate = 44100;
  const std::vector<float> signal = testing::sweep(4 * kRate, 2, kRate);
  const std::vector<uint8_t> aac =
      encode(folder, signal, 2, kRate, "ffmpeg -nostdin -y -v error -i IN -c:a aac -b:a 128k -f adts OUT", "s.aac");
  ASSERT_FALSE(aac.empty());
  auto whole = sourceOf(aac, aac.size());
  ASSERT_NE(whole, nullptr);
  const std::vector<float> reference = drain(*whole);
  std::vector<uint8_t> padded = aac;
  padded.insert(padded.end(), 10, 0);
  const struct {
    const char* what;
    const std::vector<uint8_t>* bytes;
    size_t size;
  } cases[] = {
      {"cut at 6 %", &aac, aac.size() * 6 / 100},
      {"cut at 25 %", &aac, aac.size() / 4},
      {"cut at 49 %", &aac, aac.size() * 49 / 100 + 1},
      {"cut at 74 %", &aac, aac.size() * 74 / 100},
      {"cut 7 bytes short", &aac, aac.size() - 7},
      {"10 zero bytes after it", &padded, padded.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kivotest::StartPrintLogCapture();
    const Comparison got = compareWithFfmpeg(folder, *c.bytes, c.size, "cut.aac", 2, 1024);
    const std::string log = kivotest::StopPrintLogCapture();
    EXPECT_LE(std::abs(got.lengthDifference), 1024);
    EXPECT_NE(log.find("[WARNING][AACDecoder]no whole ADTS frame at byte"), std::string::npos) << log;
    auto source = sourceOf(*c.bytes, c.size);
    ASSERT_NE(source, nullptr);
    const std::vector<float> ours = drain(*source);
    ASSERT_LE(ours.size(), reference.size());
    EXPECT_GE(testing::snrDb(reference.data(), ours.data(), ours.size()), 200.0);
  }
}

// A LAME file cut with head -c keeps the start trim the LAME tag gives the
// whole file (lag 0 against ffmpeg's decode of the same bytes) and decodes
// as far as its bytes go.
TEST(EncodedFilesTest, CutLameMp3KeepsItsStartTrim) {
  if (!testing::haveTool("lame") || !testing::haveTool("ffmpeg")) GTEST_SKIP() << "lame or ffmpeg is not installed";
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  constexpr uint32_t kRate = 44100;
  for (const char* options : {"-b 128", "-V 4"}) {
    SCOPED_TRACE(options);
    const std::vector<float> signal = testing::sweep(4 * kRate, 2, kRate);
    const std::vector<uint8_t> mp3 =
        encode(folder, signal, 2, kRate, std::string("lame --quiet ") + options + " IN OUT", "s.mp3");
    ASSERT_FALSE(mp3.empty());
    for (size_t size : {mp3.size(), mp3.size() * 3 / 10, mp3.size() * 6 / 10 + 1, mp3.size() - 100}) {
      SCOPED_TRACE(size);
      const Comparison got = compareWithFfmpeg(folder, mp3, size, "cut.mp3", 2, 2304);
      EXPECT_GE(got.snr, 90.0);
      EXPECT_LE(std::abs(got.lengthDifference), 1152);
    }
  }
}

// The power of one channel of interleaved samples at a frequency (a
// correlation with a complex tone over the whole length).
double powerAt(const std::vector<float>& samples, uint32_t channels, uint32_t channel, double hz, uint32_t rate) {
  double re = 0, im = 0;
  const size_t frames = samples.size() / channels;
  for (size_t n = 0; n < frames; ++n) {
    const double w = 2 * testing::kPi * hz * static_cast<double>(n) / rate;
    re += samples[n * channels + channel] * std::cos(w);
    im += samples[n * channels + channel] * std::sin(w);
  }
  return (re * re + im * im) / (static_cast<double>(frames) * frames);
}

// One source of a tone per channel (channel k at 40 + 15 k Hz, low enough
// for an LFE channel) through every format the machine can encode with that
// many channels: every decoder delivers the WAV order (5.1: FL FR FC LFE BL
// BR), each channel's own tone at least 20 dB above every other's.
TEST(EncodedFilesTest, EveryFormatDeliversTheWavChannelOrder) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.ok());
  constexpr uint32_t kRate = 44100;
  const bool ffmpeg = testing::haveTool("ffmpeg");
  if (!ffmpeg) std::printf("ffmpeg is not installed: only the WAV files are decoded\n");
  const struct {
    const char* format;
    const char* command;  // empty: the WAV itself
    bool needsFaad;
  } formats[] = {
      {"WAV", "", false},
      {"Vorbis", "ffmpeg -nostdin -y -v error -i IN -c:a libvorbis -q:a 4 -f ogg OUT", false},
      {"ADTS AAC", "ffmpeg -nostdin -y -v error -i IN -c:a aac -b:a 384k -f adts OUT", true},
  };
  for (uint32_t channels : {3u, 5u, 6u, 8u}) {
    std::vector<float> signal(kRate * channels);
    for (size_t n = 0; n < kRate; ++n) {
      for (uint32_t c = 0; c < channels; ++c) {
        signal[n * channels + c] = static_cast<float>(0.5 * std::sin(2 * testing::kPi * (40.0 + 15.0 * c) * n / kRate));
      }
    }
    for (const auto& f : formats) {
      if (f.needsFaad && !KIVO_WITH_FAAD2) continue;
      if (*f.command != 0 && !ffmpeg) continue;
      SCOPED_TRACE(std::string(f.format) + ", " + std::to_string(channels) + " channels");
      const std::vector<uint8_t> bytes = *f.command == 0 ? testing::pcm16Wav(signal, channels, kRate)
                                                         : encode(folder, signal, channels, kRate, f.command, "c");
      ASSERT_FALSE(bytes.empty());
      auto source = sourceOf(bytes, bytes.size());
      ASSERT_NE(source, nullptr);
      ASSERT_EQ(source->getNumChannels(), channels);
      const std::vector<float> decoded = drain(*source);
      for (uint32_t c = 0; c < channels; ++c) {
        const double own = powerAt(decoded, channels, c, 40.0 + 15.0 * c, kRate);
        for (uint32_t other = 0; other < channels; ++other) {
          if (other == c) continue;
          EXPECT_GT(10 * std::log10(own / powerAt(decoded, channels, c, 40.0 + 15.0 * other, kRate)), 20.0)
              << "channel " << c << " holds the tone of channel " << other;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
