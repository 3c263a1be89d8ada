/*
 * Opens WAV files, mostly from bytes in memory, and checks the format found, the samples converted
 * and the errors reported. One rule runs through the tests: an error, once set, is the answer of
 * later reads and seeks until clearError is called. Code 1 stands for a read that ran short, 5 and
 * 6 for files or formats that are not supported. Calls with unusable channel views answer -1 and
 * stay outside that state.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/wav_test_util.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"

namespace {

using namespace wav_test;

TEST(WavInputTest, RefusesMalformedFilesWithTheirError) {
  const Bytes samples(8, 0);
  Bytes no_riff = Pcm16(1, {0, 0});
  no_riff[0] = 'X';
  Bytes fmt_too_short = Riff({Chunk{"fmt ", Bytes(10, 0)}, Data(samples)});
  // Rows differ in the first check they fail, and the text tells apart the many that share code 5.
  // The 12-bit row gives a block align of 2, so it is the bit depth that is refused. A rate of
  // 2^31 is one more than the int32_t that stores it can hold.
  const struct {
    const char* name;
    Bytes bytes;
    int32_t code;
    const char* text;
  } cases[] = {
      {"no RIFF", no_riff, 5, "ERROR 5 - File Does Not Contain WAVE Header"},
      {"chunk past the end", Riff({Fmt(1, 1, 8000, 16), Chunk{"data", samples, 100}}), 5,
       "ERROR 5 - File Does Not Contain WAVE Header"},
      {"no fmt", Riff({Data(samples)}), 5, "ERROR 5 - File Does Not Contain FMT Header"},
      {"fmt too short", fmt_too_short, 5, "ERROR 5 - File Does Not Contain FMT Header"},
      {"12 bits", Riff({Fmt(1, 1, 8000, 12, 2), Data(samples)}), 5,
       "ERROR 5 - Unsupported Bits Per Sample"},
      {"25 channels", Riff({Fmt(1, 25, 8000, 16), Data(samples)}), 6,
       "ERROR 6 - Channel Count Not Supported"},
      {"no channels", Riff({Fmt(1, 0, 8000, 16), Data(samples)}), 6,
       "ERROR 6 - Channel Count Not Supported"},
      {"ADPCM", Riff({Fmt(2, 1, 8000, 16), Data(samples)}), 5, "ERROR 5 - File is Not Linear PCM"},
      {"16-bit float", Riff({Fmt(3, 1, 8000, 16), Data(samples)}), 5,
       "ERROR 5 - File is Not Linear PCM"},
      {"extensible A-law", Riff({FmtExtensible(1, 8000, 16, 6), Data(samples)}), 5,
       "ERROR 5 - File is Not Linear PCM"},
      {"block align 0", Riff({Fmt(1, 2, 8000, 16, 0), Data(samples)}), 5,
       "ERROR 5 - Invalid Block Align"},
      {"block align 1 for 16-bit stereo", Riff({Fmt(1, 2, 8000, 16, 1), Data(samples)}), 5,
       "ERROR 5 - Invalid Block Align"},
      {"no data", Riff({Fmt(1, 1, 8000, 16)}), 5, "ERROR 5 - File Does Not Contain DATA Header"},
      {"rate 0", Riff({Fmt(1, 1, 0, 16), Data(samples)}), 5, "ERROR 5 - Unsupported Sample Rate"},
      {"rate 2^31", Riff({Fmt(1, 1, 0x80000000u, 16), Data(samples)}), 5,
       "ERROR 5 - Unsupported Sample Rate"},
      {"rate 2^32-1", Riff({Fmt(1, 1, 0xFFFFFFFFu, 16), Data(samples)}), 5,
       "ERROR 5 - Unsupported Sample Rate"},
  };
  for (const auto& c : cases) {
    auto input = Open(c.bytes);
    EXPECT_EQ(input->getErrorCode(), c.code) << c.name;
    EXPECT_STREQ(input->getErrorText(), c.text) << c.name;
    uint8_t buffer[16];
    // A read after a failed open repeats the code of the open.
    EXPECT_EQ(input->readRaw(buffer), c.code) << c.name;
  }
  WavInput missing("/nonexistent-folder/missing.wav");
  EXPECT_EQ(missing.getErrorCode(), 2);
  EXPECT_STREQ(missing.getErrorText(), "ERROR 2 - File Not Found");
  // A reader that was never given a file starts with code 2 but no text, as no error has been
  // formatted yet.
  WavInput none;
  EXPECT_EQ(none.getErrorCode(), 2);
  EXPECT_STREQ(none.getErrorText(), "");
}

// clearError wipes the code but cannot make the reader usable, so reads and seeks must notice for
// themselves that nothing is open.
TEST(WavInputTest, ClearingTheErrorOfAReaderThatFailedToOpenReadsNothing) {
  const Bytes no_channels = Riff({Fmt(1, 0, 8000, 16), Data(Bytes(8, 0))});
  auto input = Open(no_channels);
  ASSERT_EQ(input->getErrorCode(), 6);
  WavInput none;
  for (WavInput* reader : {input.get(), &none}) {
    // Cleared again before each call; otherwise the 1 could be the error left by the call before.
    reader->clearError();
    uint8_t raw[8];
    float interleaved[8];
    EXPECT_EQ(reader->readRaw(raw), 1);
    reader->clearError();
    EXPECT_EQ(reader->readInterleaved(interleaved), 1);
    reader->clearError();
    EXPECT_EQ(reader->seek(0), 1);
  }
}

// At 32 bits the depth alone does not decide: the format tag, or the sub-format of an extensible
// header, separates integer from float. An extensible tag without its extension is taken as
// integer.
TEST(WavInputTest, FormatIndexFollowsBitsAndSampleKind) {
  const struct {
    const char* name;
    Chunk fmt;
    int32_t index;
  } cases[] = {
      {"8-bit", Fmt(1, 2, 8000, 8), kWavFormatPcm8},
      {"16-bit", Fmt(1, 2, 8000, 16), kWavFormatPcm16},
      {"24-bit", Fmt(1, 2, 8000, 24), kWavFormatPcm24},
      {"32-bit integer", Fmt(1, 2, 8000, 32), kWavFormatPcm32},
      {"32-bit float", Fmt(3, 2, 8000, 32), kWavFormatFloat32},
      {"extensible 24-bit", FmtExtensible(2, 8000, 24, 1), kWavFormatPcm24},
      {"extensible float", FmtExtensible(2, 8000, 32, 3), kWavFormatFloat32},
      {"extensible without its extension", Fmt(0xFFFE, 2, 8000, 32), kWavFormatPcm32},
  };
  for (const auto& c : cases) {
    // 48 bytes divide evenly by the stereo frame sizes in the table, 2, 4, 6 and 8, so no partial
    // frame blurs the frame count.
    const Bytes bytes = Riff({c.fmt, Data(Bytes(48, 0))});
    auto input = Open(bytes);
    ASSERT_EQ(input->getErrorCode(), 0) << c.name << ": " << input->getErrorText();
    EXPECT_EQ(input->getFormatIndex(), c.index) << c.name;
    EXPECT_EQ(input->getNumChannels(), 2);
    EXPECT_EQ(input->getSampleRate(), 8000);
    EXPECT_EQ(input->getNumFrames(), 48 / input->getBytesPerFrame()) << c.name;
  }
}

TEST(WavInputTest, ConvertsSixteenAndTwentyFourBitSamples) {
  // Three bytes per sample, lowest first: 00 00 80 is -8388608 and FF FF 7F is 8388607. Dividing
  // by 2^23 makes the lowest value exactly -1 and keeps the highest just below 1. FF FF FF must be
  // sign-extended to -1.
  Bytes data24 = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  const Bytes file24 = Riff({Fmt(1, 2, 44100, 24), Data(data24)});
  auto input = Open(file24);
  ASSERT_EQ(input->getErrorCode(), 0);
  float interleaved[4];
  EXPECT_EQ(input->readInterleaved(interleaved), 0);
  EXPECT_EQ(interleaved[0], -1.0f);
  EXPECT_EQ(interleaved[1], 8388607.0f / 8388608.0f);
  EXPECT_EQ(interleaved[2], 1.0f / 8388608.0f);
  EXPECT_EQ(interleaved[3], -1.0f / 8388608.0f);

  // Frames alternate left and right, so left gets -32768, 1, 100 and right gets 32767, -1, -100.
  const Bytes file16 = Pcm16(2, {-32768, 32767, 1, -1, 100, -100});
  auto planar = Open(file16);
  double left[3], right[3];
  double* channels[] = {left, right};
  EXPECT_EQ(planar->readPlanar(channels, 3), 0);
  EXPECT_EQ(left[0], -1.0);
  EXPECT_EQ(right[0], 32767.0 / 32768.0);
  EXPECT_EQ(left[1], 1.0 / 32768.0);
  EXPECT_EQ(right[2], -100.0 / 32768.0);
}

TEST(WavInputTest, ReadPastTheEndZeroFillsAndStopsUntilTheErrorIsCleared) {
  std::vector<int16_t> samples(40);
  for (int i = 0; i < 40; ++i) samples[i] = static_cast<int16_t>(1000 + i);
  const Bytes file = Pcm16(1, samples);
  auto input = Open(file);
  // Filled with 7 so that the zeros checked below must have been written by the read.
  std::vector<float> out(100, 7.0f);
  float* channels[] = {out.data()};
  EXPECT_EQ(input->readPlanar(channels, 100), 1);
  // The 40 samples that exist are delivered even though the call answers 1.
  EXPECT_EQ(out[39], 1039.0f / 32768.0f);
  for (int i = 40; i < 100; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(input->readPlanar(channels, 1), 1);
  // Frame 0 is valid; the seek is refused because of the pending error.
  EXPECT_EQ(input->seek(0), 1);
  EXPECT_EQ(input->clearError(), 0);
  EXPECT_EQ(input->seek(39), 0);
  EXPECT_EQ(input->readPlanar(channels, 1), 0);
  EXPECT_EQ(out[0], 1039.0f / 32768.0f);
  // Seeking to the frame count is no seek at all.
  EXPECT_EQ(input->seek(40), 0);
  // The read of frame 39 left the reader at the end, and the seek to 40 did not change that.
  EXPECT_EQ(input->readPlanar(channels, 1), 1);
}

TEST(WavInputTest, FloatReadsOfOtherFormatsAnswerFiveWhileRawReadsWork) {
  // These formats open and report their layout, yet conversion to float is not offered for them.
  for (const Chunk& fmt : {Fmt(1, 1, 8000, 8), Fmt(1, 1, 8000, 32), Fmt(3, 1, 8000, 32)}) {
    const Bytes file = Riff({fmt, Data(Bytes(8, 0x11))});
    auto input = Open(file);
    ASSERT_EQ(input->getErrorCode(), 0);
    uint8_t raw[8] = {};
    // Takes exactly one frame, so that it cannot run short.
    EXPECT_EQ(input->readRaw({raw, static_cast<size_t>(input->getBytesPerFrame())}), 0);
    EXPECT_EQ(raw[0], 0x11);
    float out[2];
    EXPECT_EQ(input->readInterleaved(out), 5);
    // Data is left, but the 5 from the failed conversion is still pending. Without it this request
    // would run short and answer 1.
    EXPECT_EQ(input->readRaw(raw), 5);
  }
}

// The data chunk is followed by a cue chunk and a second data chunk full of 0xEE, so a read that
// ran on would bring in visible foreign bytes.
TEST(WavInputTest, RawReadsTakeOnlyTheSamplesOfTheDataChunk) {
  Bytes cue;
  PutU32(cue, 1);
  PutU32(cue, 1);
  PutU32(cue, 0);
  PutText(cue, "data");
  PutU32(cue, 0);
  PutU32(cue, 0);
  PutU32(cue, 0);
  const Bytes file = Riff({Fmt(1, 1, 8000, 16), Data({1, 0, 2, 0, 3, 0}), Chunk{"cue ", cue},
                           Chunk{"data", Bytes(6, 0xEE)}});
  auto input = Open(file);
  ASSERT_EQ(input->getNumFrames(), 3);
  uint8_t raw[16];
  // Marks the buffer: a short raw read leaves the rest untouched, unlike a planar read, which
  // fills it with zeros.
  std::fill(raw, raw + 16, 0xAB);
  EXPECT_EQ(input->readRaw(raw), 1);
  EXPECT_EQ(raw[4], 3);
  for (int i = 6; i < 16; ++i) ASSERT_EQ(raw[i], 0xAB) << "byte " << i << " came from past the data";
}

TEST(WavInputTest, RatesAtTheEndsOfTheRangeOpen) {
  // The lowest and highest rates that are positive in an int32_t.
  for (uint32_t rate : {1u, 0x7FFFFFFFu}) {
    auto input = Open(Riff({Fmt(1, 1, rate, 16), Data(Bytes(8, 0))}));
    EXPECT_EQ(input->getErrorCode(), 0) << rate;
    EXPECT_EQ(input->getSampleRate(), static_cast<int32_t>(rate));
  }
}

// Whatever follows the RIFF chunk (an ID3v1 trailer, padding) is not part
// of the file's chunks; a RIFF size that cannot be right is not used.
TEST(WavInputTest, BytesBehindTheRiffChunkAreIgnored) {
  const Bytes wav = Pcm16(1, {100, -100, 200});
  Bytes id3v1 = wav;
  PutText(id3v1, "TAG");
  // Together with "TAG" this makes the 128 bytes of an ID3v1 trailer.
  id3v1.resize(id3v1.size() + 125, 0x41);
  // Three bytes are too few for a chunk header.
  Bytes short_tail = wav;
  PutText(short_tail, "TAG");
  Bytes no_riff_size = wav;
  for (int i = 4; i < 8; ++i) no_riff_size[i] = 0;
  Bytes riff_size_too_large = wav;
  // Byte 7 is the highest of the size field, so the size becomes about 2 GB.
  riff_size_too_large[7] = 0x7F;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"ID3v1 trailer", id3v1},
               {"three bytes behind", short_tail},
               {"RIFF size 0", no_riff_size},
               {"RIFF size past the end", riff_size_too_large}};
  for (const auto& c : cases) {
    auto input = Open(c.bytes);
    ASSERT_EQ(input->getErrorCode(), 0) << c.name << ": " << input->getErrorText();
    EXPECT_EQ(input->getNumFrames(), 3) << c.name;
    float out[3];
    EXPECT_EQ(input->readInterleaved(out), 0) << c.name;
    EXPECT_FLOAT_EQ(out[2], 200.0f / 32768) << c.name;
  }
}

TEST(WavInputTest, DataChunkCutShortHoldsOnlyTheFramesPresent) {
  Bytes file = Pcm16(1, {1, 2, 3, 4, 5});
  // Four of the ten data bytes remain, which is two 16-bit frames, whatever the chunk header still
  // claims.
  file.resize(file.size() - 6);  // three samples gone, within the tolerance of the chunk index
  auto input = Open(file);
  ASSERT_EQ(input->getErrorCode(), 0);
  EXPECT_EQ(input->getNumFrames(), 2);
  int16_t out[5];
  // Asks for five frames and gets two, hence the 1.
  EXPECT_EQ(input->readRaw({reinterpret_cast<uint8_t*>(out), sizeof(out)}), 1);
  EXPECT_EQ(out[1], 2);
}

// One view has fewer pointers than the file has channels, the other has a null for the second
// channel.
TEST(WavInputTest, BadViewsAreRefusedWithoutTouchingTheState) {
  const Bytes file = Pcm16(2, {1, 2, 3, 4});
  auto input = Open(file);
  float left[2];
  float* one[] = {left};
  float* with_null[] = {left, nullptr};
  EXPECT_EQ(input->readPlanar(one, 2), -1);
  EXPECT_EQ(input->readPlanar(with_null, 2), -1);
  // Still 0, so -1 is only returned and never stored, and later reads are not blocked.
  EXPECT_EQ(input->getErrorCode(), 0);
}

TEST(WavInputTest, InfoTextNamesTheReaderForIdsInItsRange) {
  const Bytes file = Pcm16(1, {0});
  auto input = Open(file);
  // 999 and 2000 lie just outside the range of ids that name the reader.
  EXPECT_EQ(input->getInfoText(999), nullptr);
  EXPECT_EQ(input->getInfoText(2000), nullptr);
  EXPECT_STREQ(input->getInfoText(1500), "Unknown");
  EXPECT_EQ(input->close(), 0);
  // Closing a second time must succeed as well.
  EXPECT_EQ(input->close(), 0);
}

}  // namespace
