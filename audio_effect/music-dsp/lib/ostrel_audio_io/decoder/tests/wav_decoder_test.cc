/*
 * Builds WAV images in memory, with known samples beside them, and compares what the decoder
 * delivers with those samples for equality, not within a tolerance. The same bytes go in through a
 * path, a memory block or a zip entry, and the drain helpers read each source to its end. Other
 * cases rearrange or shorten the image by byte offset and check the refusal, the exact log text or
 * the number of frames left. The log checks bracket the calls with StartPrintLogCapture and
 * StopPrintLogCapture, so just the lines logged between the two are compared.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/wav_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/tests/zip_builder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using testing::WavEncoding;

// FileSource counts in frames, so the result is scaled by the channel count before copying. The
// chunk length does not divide the lengths used here, which exercises a short last read: 4410
// frames are five chunks of 777 and one of 525 when reads fill the chunk.
std::vector<float> drain(FileSource& source) {
  std::vector<float> all;
  std::vector<float> chunk(777 * source.getNumChannels());
  for (uint64_t n; (n = source.read(chunk.data(), 777)) > 0;) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + n * source.getNumChannels());
  }
  return all;
}

// AudioDecoder counts in samples, hence the factor on the request; an empty vector marks the end.
std::vector<float> drain(AudioDecoder& decoder) {
  std::vector<float> all;
  for (std::vector<float> chunk; !(chunk = decoder.read(1000 * decoder.getNumChannels())).empty();) {
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

// Integer PCM and float WAVs decode bit-exactly from a file, from memory and
// from a stored zip entry.
TEST(WavDecoderTest, DecodesEveryEncodingExactlyFromEverySource) {
  const uint64_t frames = 4410;
  for (WavEncoding encoding :
       {WavEncoding::kPcm16, WavEncoding::kPcm24, WavEncoding::kPcm32, WavEncoding::kFloat32}) {
    for (uint32_t channels : {1u, 2u}) {
      const auto wav = testing::makeWav(encoding, channels, frames);
      const std::string what = std::to_string(wav.bits) + " bits, " + std::to_string(channels) + " ch";
      // Each combination overwrites this one file, so it has to be written before the decoder of
      // the same pass opens it.
      const std::string path = std::string(KIVO_TEST_DATA_DIR) + "/wav_decoder_test.wav";
      ASSERT_TRUE(testing::writeFileBytes(path, wav.bytes));

      WavDecoder fromFile;
      ASSERT_EQ(fromFile.open(path), 0) << what;
      EXPECT_EQ(fromFile.getNumChannels(), channels);
      EXPECT_EQ(fromFile.getSampleRate(), testing::kFixtureRate);
      EXPECT_EQ(fromFile.getBitsPerSample(), wav.bits) << what;
      EXPECT_EQ(fromFile.getNumFrames(), frames);
      EXPECT_EQ(drain(fromFile), wav.expected) << what;

      auto fromMemory = FileSource::createFromMemory(wav.bytes.data(), wav.bytes.size(), "", false);
      ASSERT_NE(fromMemory, nullptr) << what;
      EXPECT_EQ(drain(*fromMemory), wav.expected) << what;

      testing::ZipBuilder builder;
      builder.add("sounds/a.wav", std::string(wav.bytes.begin(), wav.bytes.end()));
      const auto archive = builder.build();
      ZipReader zip;
      ASSERT_TRUE(zip.loadFromMemory(archive.data(), archive.size()));
      auto fromZip = FileSource::createFromStream(zip.open("sounds/a.wav"), "");
      ASSERT_NE(fromZip, nullptr) << what;
      EXPECT_EQ(drain(*fromZip), wav.expected) << what;
    }
  }
}

TEST(WavDecoderTest, ReadsWholeFramesAndSeeksWithinTheFile) {
  const auto wav = testing::makeWav(WavEncoding::kPcm16, 2, 100);
  WavDecoder decoder;
  ASSERT_EQ(decoder.open(std::make_shared<MemoryResourceStream>(wav.bytes.data(), wav.bytes.size(), false)), 0);
  float out[5];
  // Five floats hold two stereo frames and one spare slot. The count returned is in samples and
  // stops at a frame boundary, so it is 4.
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 5)), 4);
  kivotest::StartPrintLogCapture();
  // The frame count itself is already out of range here: the last valid target of 100 frames is
  // 99. The refusal must also be silent.
  EXPECT_FALSE(decoder.seek(100));
  EXPECT_EQ(kivotest::StopPrintLogCapture(), "");
  ASSERT_TRUE(decoder.seek(99));
  // One frame is left, so two of the four requested samples arrive, and they are number 99 * 2 =
  // 198 and 199 of the signal.
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 4)), 2);
  EXPECT_EQ(out[0], wav.expected[198]);
  EXPECT_EQ(out[1], wav.expected[199]);
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 4)), 0);
  decoder.close();
  EXPECT_FALSE(decoder.isOpen());
  EXPECT_EQ(decoder.getNumChannels(), 0u);
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 4)), 0);
}

TEST(WavDecoderTest, RefusesWhatIsNotWav) {
  const auto wav = testing::makeWav(WavEncoding::kPcm16, 1, 10);
  std::vector<uint8_t> aiffLike = wav.bytes;
  // Byte 8 begins the form type WAVE; the RIFF tag before it stays intact, so the refusal has to
  // come from the form type.
  aiffLike[8] = 'X';
  WavDecoder decoder;
  kivotest::StartPrintLogCapture();
  EXPECT_EQ(decoder.open(std::make_shared<MemoryResourceStream>(aiffLike.data(), aiffLike.size(), false)), -1);
  EXPECT_EQ(decoder.open(std::string(KIVO_TEST_DATA_DIR) + "/missing.wav"), -1);
  // Both failures land in one capture: a stream has no name to report, while the open by path
  // appends the path.
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "[ERROR][WavDecoder]cannot open\n[ERROR][WavDecoder]cannot open " +
                std::string(KIVO_TEST_DATA_DIR) + "/missing.wav\n");
  EXPECT_FALSE(decoder.isOpen());
}

// The same 16-bit signal as an RF64 file (a ds64 chunk carrying the sizes,
// as ffmpeg -rf64 always writes) decodes exactly, from memory without a
// name; as a WAV whose data chunk comes before its fmt chunk it is refused
// with a line that names that layout.
TEST(WavDecoderTest, Rf64DecodesAndDataBeforeFmtIsRefusedByName) {
  const testing::WavSignal wav = testing::makeWav(WavEncoding::kPcm16, 2, 2000);
  const std::vector<uint8_t>& b = wav.bytes;
  // b: RIFF size WAVE | fmt (8 + 16) | data size samples
  const std::vector<uint8_t> fmt(b.begin() + 12, b.begin() + 36);
  const std::vector<uint8_t> data(b.begin() + 36, b.end());
  const uint64_t dataBytes = data.size() - 8;
  std::vector<uint8_t> rf64 = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
  // Size of the ds64 body: three 64-bit values (RIFF size, data size, frame count) and a 32-bit
  // table length, 3 * 8 + 4 = 28.
  testing::put32(rf64, 28);
  // Everything after the first 8 bytes: WAVE (4), the whole ds64 chunk (8 + 28), fmt (24) and data
  // with its header (8 + 8000), which makes 8072.
  const uint64_t riffBytes = 4 + 36 + fmt.size() + data.size();
  testing::put32(rf64, static_cast<uint32_t>(riffBytes));
  testing::put32(rf64, static_cast<uint32_t>(riffBytes >> 32));
  testing::put32(rf64, static_cast<uint32_t>(dataBytes));
  testing::put32(rf64, static_cast<uint32_t>(dataBytes >> 32));
  testing::put32(rf64, 2000);
  testing::put32(rf64, 0);
  testing::put32(rf64, 0);  // no table
  rf64.insert(rf64.end(), fmt.begin(), fmt.end());
  // All ones in the 32-bit size field refers the reader to the 64-bit size in ds64.
  rf64.insert(rf64.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  rf64.insert(rf64.end(), data.begin() + 8, data.end());
  // Swapping the two chunks leaves the total length alone, so the copied RIFF size still fits and
  // the order is the sole difference.
  std::vector<uint8_t> dataFirst(b.begin(), b.begin() + 12);
  dataFirst.insert(dataFirst.end(), data.begin(), data.end());
  dataFirst.insert(dataFirst.end(), fmt.begin(), fmt.end());
  auto source = FileSource::createFromMemory(rf64.data(), rf64.size(), "", false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getNumFrames(), 2000u);
  EXPECT_EQ(drain(*source), wav.expected);

  WavDecoder decoder;
  kivotest::StartPrintLogCapture();
  EXPECT_EQ(decoder.open(std::make_shared<MemoryResourceStream>(dataFirst.data(), dataFirst.size(), false)), -1);
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "[ERROR][WavDecoder]the data chunk comes before the fmt chunk: a WAV layout that is not read\n"
            "[ERROR][WavDecoder]cannot open\n");
}

// A header cut before the data chunk is refused (libsndfile takes a data
// chunk whose size field is cut as empty); a data chunk that claims more than
// the file holds gives exactly the samples that are there.
TEST(WavDecoderTest, TruncatedFilesGiveOnlyWhatTheyHold) {
  const auto wav = testing::makeWav(WavEncoding::kPcm24, 2, 50);
  const size_t header = 44;
  const size_t dataChunkId = 40;
  const size_t blockAlign = 6;
  // Tries each possible cut, from no bytes at all to the complete file.
  for (size_t n = 0; n <= wav.bytes.size(); ++n) {
    kivotest::StartPrintLogCapture();
    auto source = FileSource::createFromMemory(wav.bytes.data(), n, "", false);
    kivotest::StopPrintLogCapture();
    if (n < dataChunkId) {
      EXPECT_EQ(source, nullptr) << n;
      continue;
    }
    // Cuts at 40 bytes or more may be refused or opened; if opened, the limits below apply.
    if (source == nullptr) continue;
    // Only complete frames count: a cut at n = 55 leaves 11 data bytes, which is one 6-byte frame,
    // and a cut inside the header leaves none.
    const size_t frames = n < header ? 0 : (n - header) / blockAlign;
    EXPECT_LE(source->getNumFrames(), frames) << n;
    const auto samples = drain(*source);
    // Has to hold before the comparison below, which walks wav.expected for as many samples as
    // were decoded.
    ASSERT_LE(samples.size(), frames * 2) << n;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), wav.expected.begin())) << n;
  }
}

}  // namespace
}  // namespace ostrel
