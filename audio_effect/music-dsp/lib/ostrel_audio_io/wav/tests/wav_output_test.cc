/*
 * Checks the exact bytes, return codes and error texts that WavOutput produces, mostly against
 * sinks held in memory. Constructing a writer puts a 44-byte placeholder of zeros in the sink,
 * samples follow it, and close() fills in the real header, so tests that read header fields close
 * first. Two local sinks stand in for conditions that are hard to set up with real files: one
 * stops accepting bytes at a limit, the other only counts them so that gigabytes can be written.
 * An error met while writing is expected again from close().
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/memory_file.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/wav_test_util.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"

namespace {

using namespace wav_test;

// Returns a copy, so a snapshot stays as it was when the writer is used again.
Bytes Contents(const ostrel::MemoryFile& sink) {
  return Bytes(sink.getData(), sink.getData() + sink.getSize());
}

// The top byte is widened before its shift because a value of 0x80 or more moved up by 24 does not
// fit a signed int.
uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The narrowing cast brings in the sign: the bytes 00 80 give 0x8000, which reads as -32768.
int32_t S16At(const Bytes& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }

// A memory sink whose writes fail once `limit` bytes have gone through.
class FailingSink : public ostrel::MemoryFile {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  // The limit applies to all bytes sent, not to the file's size, so rewriting the header uses it
  // up as well.
  int64_t write(kivocore::span<const uint8_t> buffer) override {
    if (written_ + buffer.size() > limit_) {
      // Like a full disk: what fits lands, and the write reports failure.
      const size_t fits = limit_ - written_;
      if (fits > 0) MemoryFile::write(buffer.first(fits));
      // With the count at the limit, every later write that has any bytes fails too. With a limit
      // of 1000 and 990 written, a write of 20 stores 10 and returns 0.
      written_ = limit_;
      return 0;
    }
    written_ += buffer.size();
    return MemoryFile::write(buffer);
  }
  size_t written() const { return written_; }

 private:
  const size_t limit_;
  size_t written_ = 0;
};

// Counts bytes without keeping them, to reach the size limit of a WAV file.
class CountingSink : public ostrel::FileIO {
 public:
  bool open(const char*) override { return true; }
  bool close() override { return true; }
  std::string getPath() const override { return {}; }
  int64_t read(kivocore::span<uint8_t>) override { return 0; }
  int64_t write(kivocore::span<const uint8_t> b) override {
    position_ += b.size();
    // Writing over earlier bytes after a seek back moves the position but must not shrink or grow
    // the size.
    size_ = std::max(size_, position_);
    return static_cast<int64_t>(b.size());
  }
  int64_t append(kivocore::span<const uint8_t> b) override {
    position_ = size_;
    return write(b);
  }
  int32_t printf(const char*, ...) override { return 0; }
  int32_t seek(int64_t offset, int32_t whence) override {
    // A whence of 2 is SEEK_END and adds the offset to the size; other values take the offset from
    // the start.
    position_ = static_cast<uint64_t>((whence == 2 ? static_cast<int64_t>(size_) : 0) + offset);
    return 0;
  }
  int64_t tell() override { return static_cast<int64_t>(position_); }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// The accepted rows sit on the limits, 8000 Hz with 1 channel and 192000 Hz with 24, and the
// refused rows lie one step outside a limit.
TEST(WavOutputTest, ChecksRateChannelsAndFormat) {
  const struct {
    int32_t rate, channels, format, code;
    const char* text;
  } cases[] = {
      {8000, 1, 1, 0, ""},
      {192000, 24, 4, 0, ""},
      {7999, 1, 1, 4, "ERROR 4 - Sample Rate Not Supported"},
      {192001, 1, 1, 4, "ERROR 4 - Sample Rate Not Supported"},
      {48000, 25, 1, 3, "ERROR 3 - Channel Count Not Supported"},
      {48000, 0, 1, 3, "ERROR 3 - Channel Count Not Supported"},
      {48000, 1, -1, 5, "ERROR 5 - Format Not Supported"},
      {48000, 1, 5, 5, "ERROR 5 - Format Not Supported"},
  };
  for (const auto& c : cases) {
    ostrel::MemoryFile sink;
    WavOutput output("x.wav", c.rate, c.channels, c.format, &sink);
    EXPECT_EQ(output.getErrorCode(), c.code) << c.rate << " " << c.channels << " " << c.format;
    EXPECT_STREQ(output.getErrorText(), c.text);
    // A refused configuration must leave the sink untouched, while an accepted one has already
    // written its placeholder header.
    EXPECT_EQ(sink.getSize(), c.code == 0 ? 44u : 0u);
  }
  // Without a sink the writer opens the path itself, and the failure to open is what close()
  // returns too.
  WavOutput unopened("/nonexistent-folder/x.wav", 48000, 1, 1, nullptr);
  EXPECT_EQ(unopened.getErrorCode(), 2);
  EXPECT_STREQ(unopened.getErrorText(), "ERROR 2 - File Could Not be Opened");
  EXPECT_EQ(unopened.close(), 2);
  // A default-constructed writer has nothing open, so a write gives the same code 2.
  WavOutput none;
  uint8_t byte = 0;
  EXPECT_EQ(none.writeRaw({&byte, 1}), 2);
}

TEST(WavOutputTest, ConvertsFloatsWithRoundingAndSaturation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> in = {1.0, -1.0, 0.5 / 32768, -0.5 / 32768, nan, 2.0, -2.0, 0.25};
  // Half away from zero for all but planar doubles, which round halves up.
  const std::vector<int32_t> away = {32767, -32768, 1, -1, -32768, 32767, -32768, 8192};
  // Differs from the list above only in the fourth value, where -0.5 goes up to 0 instead of away
  // to -1. In both, 1.0 scales to 32768 and is held at 32767, and NaN becomes -32768.
  const std::vector<int32_t> up = {32767, -32768, 1, 0, -32768, 32767, -32768, 8192};
  const int n = static_cast<int>(in.size());
  for (int variant = 0; variant < 4; ++variant) {
    ostrel::MemoryFile sink;
    WavOutput output("", 48000, 1, kWavFormatPcm16, &sink);
    // Narrowing changes none of these inputs, as each is a power of two or a NaN, so all four
    // variants convert the same values.
    std::vector<float> in_float(in.begin(), in.end());
    const double* planar_double[] = {in.data()};
    const float* planar_float[] = {in_float.data()};
    switch (variant) {
      case 0: EXPECT_EQ(output.writePlanar(planar_double, n), 0); break;
      case 1: EXPECT_EQ(output.writePlanar(planar_float, n), 0); break;
      case 2: EXPECT_EQ(output.writeInterleaved(kivocore::span<const double>(in)), 0); break;
      case 3: EXPECT_EQ(output.writeInterleaved(kivocore::span<const float>(in_float)), 0); break;
    }
    // Looked at before close(), so the converted samples must already be in the sink when the
    // write returns.
    const Bytes bytes = Contents(sink);
    ASSERT_EQ(bytes.size(), 44u + 2 * in.size());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(S16At(bytes, 44 + 2 * i), variant == 0 ? up[i] : away[i])
          << "variant " << variant << " sample " << i;
    }
  }
}

// Three samples of 3 bytes make 9 in mono, which needs a pad byte, and 18 in stereo, which does
// not.
TEST(WavOutputTest, TwentyFourBitSamplesAndThePadByte) {
  const struct {
    int32_t channels;
    uint32_t data_size;
    size_t file_size;
  } cases[] = {{2, 18, 44 + 18}, {1, 9, 44 + 10}};
  for (const auto& c : cases) {
    ostrel::MemoryFile sink;
    WavOutput output("", 48000, c.channels, kWavFormatPcm24, &sink);
    const std::vector<float> samples(3 * c.channels, -1.0f);
    EXPECT_EQ(output.writeInterleaved(kivocore::span<const float>(samples)), 0);
    EXPECT_EQ(output.close(), 0);
    const Bytes b = Contents(sink);
    ASSERT_EQ(b.size(), c.file_size);
    // The data size leaves the pad byte out, but the RIFF size below counts it: in mono 9 here and
    // 54 - 8 = 46 there.
    EXPECT_EQ(U32At(b, 40), c.data_size);
    EXPECT_EQ(U32At(b, 4), c.file_size - 8);
    // Full negative scale is 0x800000, stored low byte first as 00 00 80.
    EXPECT_EQ(b[44], 0x00);
    EXPECT_EQ(b[46], 0x80);
  }
}

// A combination with no conversion returns 0 yet adds nothing, so only the sink's size shows that
// the samples were not taken. For 32-bit float files, interleaved floats are the one kind here
// that is written: two of them take the size from 44 to 52.
TEST(WavOutputTest, FloatWritesToOtherFormatsWriteNothing) {
  const std::vector<float> f = {0.5f, 0.5f};
  const std::vector<double> d = {0.5, 0.5};
  const float* pf[] = {f.data()};
  const double* pd[] = {d.data()};
  for (int32_t format : {kWavFormatPcm8, kWavFormatPcm32}) {
    ostrel::MemoryFile sink;
    WavOutput output("", 48000, 1, format, &sink);
    EXPECT_EQ(output.writeInterleaved(kivocore::span<const float>(f)), 0);
    EXPECT_EQ(output.writePlanar(pd, 2), 0);
    EXPECT_EQ(sink.getSize(), 44u);
  }
  ostrel::MemoryFile sink;
  WavOutput output("", 48000, 1, kWavFormatFloat32, &sink);
  EXPECT_EQ(output.writePlanar(pf, 2), 0);
  EXPECT_EQ(output.writeInterleaved(kivocore::span<const double>(d)), 0);
  EXPECT_EQ(sink.getSize(), 44u);
  EXPECT_EQ(output.writeInterleaved(kivocore::span<const float>(f)), 0);
  EXPECT_EQ(sink.getSize(), 52u);
}

TEST(WavOutputTest, HeadersDescribeTheFileAndLabelsFollowTheSamples) {
  ostrel::MemoryFile sink;
  WavOutput output("", 44100, 2, kWavFormatPcm16, &sink);
  const Bytes frames(1000 * 4, 0x01);
  EXPECT_EQ(output.writeRaw(frames), 0);
  EXPECT_EQ(output.addLabel("start", 0), 0);
  // An offset may point past the frames written so far: 1000 + 100 gives 1100.
  EXPECT_EQ(output.addLabel(42u, 100), 0);
  // This would fall on frame -1, so it is refused, and it must not show up in the counts below.
  EXPECT_EQ(output.addLabel("before the start", -1001), -1);
  EXPECT_EQ(output.close(), 0);
  const Bytes b = Contents(sink);

  // The format chunk's body starts at 20, after 12 bytes of RIFF header and 8 of chunk header.
  const Bytes expected_fmt = Fmt(1, 2, 44100, 16).data;
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 36), expected_fmt);
  EXPECT_EQ(U32At(b, 40), 4000u);
  EXPECT_EQ(U32At(b, 4), b.size() - 8);
  // cue chunk: two points, ids 1 and 2, at 1000 and 1100.
  const size_t cue = 44 + 4000;
  EXPECT_EQ(std::string(b.begin() + cue, b.begin() + cue + 4), "cue ");
  // A cue point takes 24 bytes and the count in front of them 4, so two points make 52. The second
  // point's fields therefore lie 24 bytes after the first's.
  EXPECT_EQ(U32At(b, cue + 4), 24u * 2 + 4);
  EXPECT_EQ(U32At(b, cue + 12), 1u);
  EXPECT_EQ(U32At(b, cue + 16), 1000u);
  EXPECT_EQ(U32At(b, cue + 36), 2u);
  EXPECT_EQ(U32At(b, cue + 40), 1100u);
  const size_t list = cue + 8 + 52;
  EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "LIST");
  // "start" takes 6 text bytes and "42" takes 4.
  EXPECT_EQ(U32At(b, list + 4), 4u + (12 + 6) + (12 + 4));
  // The LIST chunk is 8 bytes of header, 4 of list type and the two labels. Each label has 12
  // bytes ahead of its text; "42" with its terminator is 3 bytes, padded to 4.
  EXPECT_EQ(b.size(), list + 8 + 4 + 18 + 16);
  EXPECT_EQ(std::string(b.begin() + list + 12 + 12 + 18, b.begin() + list + 12 + 12 + 18 + 2),
            "42");
}

TEST(WavOutputTest, EveryFailedWriteIsReported) {
  // Gives back the first error met while writing and the result of close(), which is called even
  // after a failure. Three blocks of 3000 samples make 27000 bytes of data.
  const auto write_file = [](ostrel::FileIO* sink) {
    WavOutput output("", 48000, 1, kWavFormatPcm24, sink);
    const std::vector<float> block(3000, 0.25f);
    int32_t result = output.getErrorCode();
    for (int i = 0; i < 3 && result == 0; ++i) {
      result = output.writeInterleaved(kivocore::span<const float>(block));
    }
    if (result == 0) result = output.addLabel("marker", 0);
    const int32_t closed = output.close();
    return std::make_pair(result, closed);
  };
  // All the bytes a complete file sends to its sink, header rewrites included;
  // then a sink that fails after each of several counts short of that.
  FailingSink unlimited(std::numeric_limits<size_t>::max());
  ASSERT_EQ(write_file(&unlimited), std::make_pair(0, 0));
  const size_t total = unlimited.written();
  const size_t data_end = 44 + 27000;
  for (size_t limit : {size_t{0}, size_t{11}, size_t{40}, size_t{44}, size_t{1000}, size_t{9044},
                       data_end, total - 50, total - 1}) {
    FailingSink sink(limit);
    const auto [during, closed] = write_file(&sink);
    EXPECT_EQ(closed, WavOutput::kErrorWrite) << "limit " << limit;
    // Below this limit the header or a sample block cannot be stored whole, so a call before
    // close() must already fail. From here on the shortfall may come only with the labels or the
    // header rewrite, and just close() is checked.
    if (limit < data_end) {
      EXPECT_EQ(during, WavOutput::kErrorWrite) << "limit " << limit;
    }
  }
  // A budget of exactly the measured total must pass, which pins the failures above to the missing
  // bytes.
  FailingSink exact(total);
  EXPECT_EQ(write_file(&exact), std::make_pair(0, 0));
}

// The Linux device /dev/full opens normally and fails writes as a full disk does. Buffered bytes
// may not reach it before close(), so the result of writeRaw is left unchecked.
TEST(WavOutputTest, AFullDiskIsReportedByClose) {
  WavOutput output("/dev/full", 48000, 2, kWavFormatPcm16, nullptr);
  ASSERT_EQ(output.getErrorCode(), 0);
  const Bytes frames(400, 0);
  output.writeRaw(frames);
  EXPECT_EQ(output.close(), WavOutput::kErrorWrite);
  EXPECT_STREQ(output.getErrorText(), "ERROR 7 - Write Failed");
}

TEST(WavOutputTest, RefusesDataBeyondWhatTheHeaderCanDescribe) {
  CountingSink sink;
  WavOutput output("", 48000, 1, kWavFormatPcm8, &sink);
  const Bytes block(64 << 20, 0);
  int32_t result = 0;
  int blocks = 0;
  // The cap of 100 ends the loop even if the writer never refuses a block.
  while (result == 0 && blocks < 100) {
    result = output.writeRaw(block);
    ++blocks;
  }
  EXPECT_EQ(result, WavOutput::kErrorWrite);
  EXPECT_STREQ(output.getErrorText(), "ERROR 7 - File Too Large");
  EXPECT_EQ(blocks, 64);  // 63 blocks of 64 MiB fit below 4 GiB, the 64th does not
  // The refusal sticks: close() reports it although the sink itself accepted everything it was
  // given.
  EXPECT_EQ(output.close(), WavOutput::kErrorWrite);
}

TEST(WavOutputTest, CloseTwiceAndWritesAfterClose) {
  ostrel::MemoryFile sink;
  WavOutput output("", 48000, 1, kWavFormatPcm16, &sink);
  const Bytes frames(20, 3);
  output.writeRaw(frames);
  ASSERT_EQ(output.close(), 0);
  // Taken after the first close() to show that neither a second one nor a late write changes a
  // byte.
  const Bytes closed = Contents(sink);
  EXPECT_EQ(output.close(), 0);
  EXPECT_EQ(Contents(sink), closed);
  EXPECT_EQ(output.writeRaw(frames), WavOutput::kErrorWrite);
  EXPECT_EQ(Contents(sink), closed);
}

// Destruction alone does not fill in the header, so a file that was never closed keeps 44 zeros in
// front of its 20 bytes of samples.
TEST(WavOutputTest, DestroyedWithoutCloseLeavesThePlaceholders) {
  ostrel::MemoryFile sink;
  {
    WavOutput output("", 48000, 1, kWavFormatPcm16, &sink);
    const Bytes frames(20, 3);
    output.writeRaw(frames);
  }
  const Bytes b = Contents(sink);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 44), Bytes(44, 0));
}

}  // namespace
