// Files written here read back unchanged and open in libsndfile and sox; files
// written by sox and ffmpeg read the same here as in libsndfile.
#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/wav_test_util.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cue_list.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"

namespace {

using wav_test::Bytes;

// Tests share one scratch area, so each one gives its files a prefix of its own.
std::string ScratchPath(const std::string& name) { return kivo_test::ScratchFile(name); }

// KIVO_SOURCE_DIR has to come from the build as a string. Fixtures are read in place from the
// source tree.
std::string FixturePath(const std::string& name) {
  return std::string(KIVO_SOURCE_DIR) + "/audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/data/" + name;
}

// The shell reports through its exit status whether it can find the command, and both output
// streams are discarded. The name goes into the command line unquoted, so pass plain literals.
bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the command in a shell and returns its standard output without the trailing line ends, so
// that it compares directly with a literal such as "22050". If the pipe cannot be opened the
// result is empty, which then fails the caller's comparison. The exit status is not looked at.
std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// What libsndfile makes of a file: its format and its samples, integers
// left-justified in 32 bits, floats as they are.
struct SndfileView {
  // libsndfile expects the format field to be zero when a file is opened for reading, hence the
  // braces.
  SF_INFO info{};
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

// Fills just one of the two vectors, chosen by the file's sub-format, and leaves the other empty.
bool ReadWithSndfile(const std::string& path, SndfileView* view) {
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &view->info);
  if (file == nullptr) return false;
  // A count of samples, whereas the readf calls below take frames: 1001 stereo frames need room
  // for 2002 values.
  const size_t n = static_cast<size_t>(view->info.frames * view->info.channels);
  if ((view->info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    view->floats.resize(n);
    sf_readf_float(file, view->floats.data(), view->info.frames);
  } else {
    view->ints.resize(n);
    sf_readf_int(file, view->ints.data(), view->info.frames);
  }
  sf_close(file);
  return true;
}

// The whole data chunk of a file through WavInput::readRaw.
Bytes ReadRawFrames(WavInput& input) {
  // Sized from what the reader itself reports, so a wrong frame count shows up as a wrong length
  // in the callers' comparisons.
  Bytes raw(static_cast<size_t>(input.getNumFrames() * input.getBytesPerFrame()));
  EXPECT_EQ(input.readRaw(raw), 0);
  return raw;
}

// Brings little-endian samples to the scale sf_readf_int uses, with the top byte of the sample in
// the top byte of the result. For 16 bits the shifts are 16 and 24, so the bytes 34 12 become
// 0x12340000; for 24 bits they are 8, 16 and 24.
std::vector<int32_t> LeftJustified(const Bytes& raw, int32_t format_index) {
  const int32_t bytes = kWavSampleFormats[format_index].bytesPerSample;
  std::vector<int32_t> out;
  // An incomplete sample at the end is dropped rather than read past the buffer.
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
    uint32_t v = 0;
    for (int32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(raw[at + i]) << (8 * (4 - bytes + i));
    // Flipping the top bit moves the midpoint to zero: 0x80 becomes 0, 0xFF becomes 0x7F000000 and
    // 0x00 becomes the most negative value.
    if (format_index == kWavFormatPcm8) v ^= 0x80000000u;  // 8-bit samples are unsigned
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

// Copying the bytes avoids reading floats through a misaligned or wrongly typed pointer. It takes
// the host to be little-endian like the file.
std::vector<float> AsFloats(const Bytes& raw) {
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// Reads the file once with each library and compares header fields and every sample. A failed
// ASSERT leaves only this function, so a caller's loop goes on to its next file.
void ExpectSameAsSndfile(const std::string& path, int32_t expected_index, int32_t channels) {
  // Adds the path to each failure below, since callers run this over many files.
  SCOPED_TRACE(path);
  WavInput input(path.c_str());
  ASSERT_EQ(input.getErrorCode(), 0) << input.getErrorText();
  SndfileView view;
  ASSERT_TRUE(ReadWithSndfile(path, &view));
  EXPECT_EQ(input.getFormatIndex(), expected_index);
  EXPECT_EQ(input.getNumChannels(), channels);
  EXPECT_EQ(input.getNumChannels(), view.info.channels);
  EXPECT_EQ(input.getSampleRate(), view.info.samplerate);
  EXPECT_EQ(input.getNumFrames(), view.info.frames);
  const Bytes raw = ReadRawFrames(input);
  if (expected_index == kWavFormatFloat32) {
    EXPECT_EQ(AsFloats(raw), view.floats);
  } else {
    EXPECT_EQ(LeftJustified(raw, expected_index), view.ints);
  }
}

// One sample format under the names each tool gives it. The two sox strings must match the text
// soxi prints for -e and -b exactly.
struct FormatCase {
  int32_t index;
  int sndfile_subformat;
  const char* sox_encoding;
  const char* sox_bits;
};
const FormatCase kFormats[] = {
    {kWavFormatPcm8, SF_FORMAT_PCM_U8, "Unsigned Integer PCM", "8"},
    {kWavFormatPcm16, SF_FORMAT_PCM_16, "Signed Integer PCM", "16"},
    {kWavFormatPcm24, SF_FORMAT_PCM_24, "Signed Integer PCM", "24"},
    {kWavFormatFloat32, SF_FORMAT_FLOAT, "Floating Point PCM", "32"},
    {kWavFormatPcm32, SF_FORMAT_PCM_32, "Signed Integer PCM", "32"},
};

// Random frames; floats stay within -1 to 1 so every reader takes them as is.
Bytes RandomFrames(int32_t format_index, int32_t channels, int32_t frames, uint32_t seed) {
  // A fixed seed repeats the same generator sequence on every run, so a failure can be reproduced.
  std::mt19937 random(seed);
  const int32_t bytes = kWavSampleFormats[format_index].bytesPerSample;
  Bytes out(static_cast<size_t>(bytes) * channels * frames);
  if (format_index == kWavFormatFloat32) {
    // Floats are drawn as values because random bytes could form a NaN, which compares unequal
    // even to itself and would fail the comparison of two correct readers.
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (size_t at = 0; at < out.size(); at += 4) {
      const float v = value(random);
      std::memcpy(&out[at], &v, 4);
    }
  } else {
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  }
  return out;
}

// Writes each format in two pieces with a label after each, then checks the file through WavInput,
// the cue list and libsndfile in turn.
TEST(WavInteropTest, WrittenFilesReadBackUnchangedWithTheirLabels) {
  for (const FormatCase& format : kFormats) {
    // An odd frame count of mono 8-bit or 24-bit makes an odd data size and a
    // pad byte.
    for (int32_t channels : {1, 2}) {
      const int32_t frames = 1001;
      const std::string path = ScratchPath("interop_" + std::to_string(format.index) + "_" +
                                           std::to_string(channels) + ".wav");
      const Bytes frames_in = RandomFrames(format.index, channels, frames, 7u + format.index);
      {
        WavOutput output(path.c_str(), 44100, channels, format.index, nullptr);
        ASSERT_EQ(output.getErrorCode(), 0);
        const kivocore::span<const uint8_t> all(frames_in);
        // Bytes per frame times 500 frames. Dividing first keeps the cut on a frame boundary:
        // 16-bit stereo gives 4004 / 1001 * 500 = 2000 bytes.
        const size_t half = frames_in.size() / frames * (frames / 2);
        ASSERT_EQ(output.writeRaw(all.first(half)), 0);
        // The offset counts from the frames written so far, so this label lands on frame 500.
        ASSERT_EQ(output.addLabel("middle", 0), 0);
        ASSERT_EQ(output.writeRaw(all.subspan(half)), 0);
        // A number is stored as its decimal text, and an offset of -1 after 1001 frames marks the
        // last one, frame 1000.
        ASSERT_EQ(output.addLabel(7u, -1), 0);
        ASSERT_EQ(output.close(), 0);
      }
      WavInput input(path.c_str());
      ASSERT_EQ(input.getErrorCode(), 0) << input.getErrorText();
      EXPECT_EQ(input.getFormatIndex(), format.index);
      EXPECT_EQ(input.getNumFrames(), frames);
      EXPECT_EQ(ReadRawFrames(input), frames_in) << "format " << format.index;

      // The cue list needs the chunk index to find its chunks, so build() has to succeed before
      // readCues().
      auto source = WavFileSource::open(path.c_str());
      WavChunkTree chunks;
      ASSERT_EQ(chunks.build(*source), 0);
      WavCueList cues;
      ASSERT_EQ(cues.readCues(chunks, *source), 0);
      // Stops here on a wrong count, before the lookups below are dereferenced.
      ASSERT_EQ(cues.getPoints().size(), 2u);
      EXPECT_EQ(cues.findCue(1)->label, "middle");
      EXPECT_EQ(cues.findCue(1)->position, static_cast<uint32_t>(frames / 2));
      EXPECT_EQ(cues.findCue(2)->label, "7");
      EXPECT_EQ(cues.findCue(2)->position, static_cast<uint32_t>(frames - 1));

      SndfileView view;
      ASSERT_TRUE(ReadWithSndfile(path, &view)) << sf_strerror(nullptr);
      EXPECT_EQ(view.info.format & SF_FORMAT_SUBMASK, format.sndfile_subformat);
      ExpectSameAsSndfile(path, format.index, channels);
    }
  }
}

TEST(WavInteropTest, FloatSamplesRoundTripExactlyThroughSixteenAndTwentyFourBits) {
  for (int32_t index : {kWavFormatPcm16, kWavFormatPcm24}) {
    // Every sample is a whole number divided by this power of two, which a float holds exactly, so
    // the comparison at the end needs no tolerance.
    const double scale = index == kWavFormatPcm16 ? 32768.0 : 8388608.0;
    std::vector<float> samples;
    // The remainder runs from 0 to 4000, giving steps from -2000 to 2000 in scattered order: i = 0
    // gives -2000 and i = 1 gives 1918.
    for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<float>((i * 7919 % 4001 - 2000) / scale));
    // The two ends of the integer range, -32768 and 32767 for 16 bits. They also bring the total
    // to 2002 samples, which is 1001 whole stereo frames.
    samples.push_back(-1.0f);
    samples.push_back(static_cast<float>((scale - 1) / scale));
    const std::string path = ScratchPath("float_round_trip_" + std::to_string(index) + ".wav");
    WavOutput output(path.c_str(), 48000, 2, index, nullptr);
    ASSERT_EQ(output.writeInterleaved(kivocore::span<const float>(samples)), 0);
    ASSERT_EQ(output.close(), 0);
    WavInput input(path.c_str());
    std::vector<float> back(samples.size());
    EXPECT_EQ(input.readInterleaved(back), 0);
    EXPECT_EQ(back, samples);
  }
}

TEST(WavInteropTest, SoxAgreesOnWrittenFiles) {
  if (!HaveCommand("soxi")) GTEST_SKIP() << "soxi is not installed";
  for (const FormatCase& format : kFormats) {
    const std::string path = ScratchPath("soxi_" + std::to_string(format.index) + ".wav");
    // Three channels keep the frame count apart from the sample count: soxi -s must print 777, not
    // 2331.
    const Bytes frames = RandomFrames(format.index, 3, 777, 3);
    WavOutput output(path.c_str(), 22050, 3, format.index, nullptr);
    output.writeRaw(frames);
    output.addLabel("cue", 10);
    ASSERT_EQ(output.close(), 0);
    EXPECT_EQ(Output("soxi -r " + path), "22050");
    EXPECT_EQ(Output("soxi -c " + path), "3");
    EXPECT_EQ(Output("soxi -s " + path), "777");
    EXPECT_EQ(Output("soxi -b " + path), format.sox_bits);
    EXPECT_EQ(Output("soxi -e " + path), format.sox_encoding);
  }
}

TEST(WavInteropTest, ReadsFilesWrittenBySox) {
  if (!HaveCommand("sox")) GTEST_SKIP() << "sox is not installed";
  // The options describe sox's output file; index and channels are what the reader should make of
  // it.
  const struct {
    const char* options;
    int32_t index;
    int32_t channels;
  } cases[] = {
      {"-r 8000 -c 1 -b 8 -e unsigned-integer", kWavFormatPcm8, 1},
      {"-r 44100 -c 2 -b 16", kWavFormatPcm16, 2},
      {"-r 22050 -c 2 -b 24", kWavFormatPcm24, 2},  // extensible, with a fact chunk
      {"-r 16000 -c 1 -b 32 -e signed-integer", kWavFormatPcm32, 1},
      {"-r 16000 -c 4 -b 32 -e floating-point", kWavFormatFloat32, 4},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = ScratchPath("sox_" + std::to_string(n++) + ".wav");
    // With -n there is no input and synth makes the tone, 0.05 s or 400 frames at 8000 Hz. The
    // options must stand before the path to apply to the output. Error text is discarded, so a
    // failing sox shows only as a nonzero status.
    ASSERT_EQ(std::system(("sox -n " + std::string(c.options) + " " + path +
                           " synth 0.05 sine 440 vol 0.7 2>/dev/null")
                              .c_str()),
              0);
    ExpectSameAsSndfile(path, c.index, c.channels);
  }
}

// The files are stored fixtures, so this test runs without ffmpeg installed.
TEST(WavInteropTest, ReadsFilesWrittenByFfmpeg) {
  // Made with ffmpeg's WAV muxer: a LIST/INFO chunk in front of the data,
  // extensible format chunks above 16 bits, a fact chunk for floats.
  const struct {
    const char* name;
    int32_t index;
    int32_t channels;
  } cases[] = {
      {"ffmpeg_u8_mono.wav", kWavFormatPcm8, 1},
      {"ffmpeg_s16_stereo.wav", kWavFormatPcm16, 2},
      {"ffmpeg_s24_3ch.wav", kWavFormatPcm24, 3},
      {"ffmpeg_s32_mono.wav", kWavFormatPcm32, 1},
      {"ffmpeg_f32_mono.wav", kWavFormatFloat32, 1},
  };
  for (const auto& c : cases) ExpectSameAsSndfile(FixturePath(c.name), c.index, c.channels);
}

}  // namespace
