/*
 * Writes WAV files into scratch space, passes them through reverseWav and compares the raw bytes
 * of the result. Reversal works on whole frames: their order flips, while the channels and bytes
 * inside a frame keep theirs. Failures are checked by the false result together with the line
 * printed to stdout.
 */
#include "audio_effect/src/utils/ae_wav_utils.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"

#include <random>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"

namespace {

std::string ScratchPath(const std::string& name) { return kivo_test::ScratchFile(name); }

std::vector<uint8_t> ReadFrames(const std::string& path) {
  WavInput input(path.c_str());
  EXPECT_EQ(input.getErrorCode(), 0) << path;
  // Sized from what the opened file itself reports, so a wrong frame count shows up as a
  // difference in length.
  std::vector<uint8_t> raw(static_cast<size_t>(input.getNumFrames() * input.getBytesPerFrame()));
  EXPECT_EQ(input.readRaw(raw), 0);
  return raw;
}

TEST(ReverseWavTest, OutputIsTheSourceReversedFrameByFrameForAnyBlockSize) {
  for (int32_t format : {kWavFormatPcm8, kWavFormatPcm24, kWavFormatFloat32, kWavFormatPcm32}) {
    const int32_t channels = 3;
    // 1237 frames in blocks of 100 leave a last block of 37, and three channels make frames of 3,
    // 9 or 12 bytes, so a mix-up of samples, frames and bytes would show.
    const int32_t frames = 1237;
    const int32_t frame_bytes = kWavSampleFormats[format].bytesPerSample * channels;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(format);
    std::vector<uint8_t> source(static_cast<size_t>(frames) * frame_bytes);
    for (uint8_t& b : source) b = static_cast<uint8_t>(random());
    const std::string input = ScratchPath("reverse_source_" + std::to_string(format) + ".wav");
    WavOutput writer(input.c_str(), 32000, channels, format, nullptr);
    writer.writeRaw(source);
    // The file has to be closed before reverseWav reads it.
    ASSERT_EQ(writer.close(), 0);

    std::vector<uint8_t> reversed;
    // Builds the expected bytes by appending whole frames, last one first.
    for (int32_t f = frames - 1; f >= 0; --f) {
      reversed.insert(reversed.end(), source.begin() + f * frame_bytes,
                      source.begin() + (f + 1) * frame_bytes);
    }
    // Covers 0, single frames, a size that leaves a remainder, exactly the whole file, and more
    // than the file holds; the result must not depend on it.
    for (int32_t block : {0, 1, 100, 1237, 100000}) {
      // The name depends on the format alone, so each later block size also has to replace the
      // longer-standing output of the one before.
      const std::string output = ScratchPath("reversed_" + std::to_string(format) + ".wav");
      ASSERT_TRUE(ostrel::reverseWav(input, output, block)) << block;
      WavInput check(output.c_str());
      EXPECT_EQ(check.getFormatIndex(), format);
      EXPECT_EQ(check.getSampleRate(), 32000);
      EXPECT_EQ(ReadFrames(output), reversed) << "format " << format << " block " << block;
    }
  }
}

TEST(ReverseWavTest, FailuresAreLoggedAndAnswerFalse) {
  const std::string input = ScratchPath("reverse_small.wav");
  {
    WavOutput writer(input.c_str(), 48000, 2, kWavFormatPcm16, nullptr);
    // 4000 bytes are 1000 stereo frames of 16 bits, so blocks of 64 frames need several rounds.
    const std::vector<uint8_t> frames(4000, 1);
    writer.writeRaw(frames);
    ASSERT_EQ(writer.close(), 0);
  }
  // One case for each stage: opening the source, creating the output, and writing. On Linux
  // /dev/full can be opened, but writes to it fail for lack of space, which gets past the first
  // two stages.
  const struct {
    std::string input, output, log;
  } cases[] = {
      {ScratchPath("reverse_missing.wav"), ScratchPath("unused.wav"),
       "reverseWav get error (ERROR 2 - File Not Found) while reading"},
      {input, "/nonexistent-folder/out.wav",
       "reverseWav get error (ERROR 2 - File Could Not be Opened) while creating"},
      {input, "/dev/full", "reverseWav get error (ERROR 7 - Write Failed) while writing /dev/full"},
  };
  for (const auto& c : cases) {
    // Capturing anew for each case keeps one case's message from satisfying the next.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ostrel::reverseWav(c.input, c.output, 64)) << c.output;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

}  // namespace
