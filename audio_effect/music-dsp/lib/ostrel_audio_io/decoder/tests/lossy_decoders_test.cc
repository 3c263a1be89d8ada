// The MP3, AAC and Ogg decoders over the committed fixtures: each decodes
// from a file, from memory and from a stored zip entry to the same samples,
// close to the source signal at the delay the codec adds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/aac_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mp3_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/tests/zip_builder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

struct Fixture {
  const char* file;
  std::unique_ptr<AudioDecoder> (*make)();
  uint32_t channels;
  uint64_t sourceFrames;
  // Samples the codec puts before the source: libmpg123 removes the encoder
  // delay that LAME records; the AAC encoder primes 1024 samples, which FAAD2
  // does not remove; Vorbis granule positions are sample-exact.
  int64_t delay;
  // How many frames the reported length may exceed the source by: AAC ends on
  // whole 1024-sample frames after the priming.
  uint64_t lengthSlack;
  uint32_t rate = testing::kFixtureRate;
};

template <typename D>
std::unique_ptr<AudioDecoder> make() {
  return std::make_unique<D>();
}

const Fixture kAllFixtures[] = {
    {"mp3_cbr_mono.mp3", make<MP3Decoder>, 1, 88200, 0, 0},
    {"mp3_vbr_stereo.mp3", make<MP3Decoder>, 2, 44100, 0, 0},
    {"aac_lc_mono.aac", make<AACDecoder>, 1, 88200, 1024, 2048},
    {"aac_lc_stereo.aac", make<AACDecoder>, 2, 44100, 1024, 2048},
    // AAC-LC at 16 kHz, which FAAD2 would upsample to 32 kHz.
    {"aac_lc_16k_mono.aac", make<AACDecoder>, 1, 16000, 1024, 2048, 16000},
    {"vorbis_mono.ogg", make<OggDecoder>, 1, 88200, 0, 0},
    {"vorbis_stereo.ogg", make<OggDecoder>, 2, 44100, 0, 0},
};

constexpr bool kHaveAac = KIVO_WITH_FAAD2;

bool isAac(const Fixture& f) { return std::string(f.file).find(".aac") != std::string::npos; }

// The fixtures this build decodes: a build without FAAD2 refuses AAC files.
const std::vector<Fixture> kFixtures = [] {
  std::vector<Fixture> kept;
  for (const Fixture& f : kAllFixtures) {
    if (kHaveAac || !isAac(f)) kept.push_back(f);
  }
  return kept;
}();

std::vector<float> drain(FileSource& source, uint64_t chunkFrames = 1000) {
  std::vector<float> all;
  std::vector<float> chunk(chunkFrames * source.getNumChannels());
  for (uint64_t n; (n = source.read(chunk.data(), chunkFrames)) > 0;) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + n * source.getNumChannels());
  }
  return all;
}

std::unique_ptr<FileSource> fromMemoryOrNull(const std::vector<uint8_t>& bytes) {
  return FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
}

std::vector<float> drain(AudioDecoder& decoder) {
  std::vector<float> all;
  for (std::vector<float> chunk; !(chunk = decoder.read(1000 * decoder.getNumChannels())).empty();) {
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

// The AAC decoder logs every end of stream at the information level.
class LossyDecodersTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_level(OSTREL_LOG_WARNING); }
  void TearDown() override { set_log_level(OSTREL_LOG_VERBOSE); }
};

TEST_F(LossyDecodersTest, EverySourceDecodesCloseToTheSignal) {
  for (const Fixture& f : kFixtures) {
    const std::string path = testing::fixturePath(f.file);
    auto fromFile = f.make();
    ASSERT_EQ(fromFile->open(path), 0) << f.file;
    EXPECT_EQ(fromFile->getNumChannels(), f.channels) << f.file;
    EXPECT_EQ(fromFile->getSampleRate(), f.rate) << f.file;
    EXPECT_GE(fromFile->getNumFrames(), f.sourceFrames + f.delay) << f.file;
    EXPECT_LE(fromFile->getNumFrames(), f.sourceFrames + f.delay + f.lengthSlack) << f.file;
    const std::vector<float> decoded = drain(*fromFile);
    EXPECT_EQ(decoded.size(), fromFile->getNumFrames() * f.channels) << f.file;
    for (uint32_t c = 0; c < f.channels; ++c) {
      const auto a = testing::alignWithSource(decoded, f.channels, c, f.delay, f.delay, f.sourceFrames,
                                              2048, f.rate);
      EXPECT_GT(a.correlation, 0.999) << f.file << " channel " << c;
    }

    const std::vector<uint8_t> bytes = testing::readFileBytes(path);
    auto fromMemory = FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
    ASSERT_NE(fromMemory, nullptr) << f.file;
    EXPECT_EQ(fromMemory->getNumFrames(), fromFile->getNumFrames()) << f.file;
    EXPECT_EQ(drain(*fromMemory), decoded) << f.file;

    testing::ZipBuilder builder;
    builder.add(f.file, std::string(bytes.begin(), bytes.end()));
    const auto archive = builder.build();
    ZipReader zip;
    ASSERT_TRUE(zip.loadFromMemory(archive.data(), archive.size()));
    auto fromZip = FileSource::createFromStream(zip.open(f.file), "");
    ASSERT_NE(fromZip, nullptr) << f.file;
    EXPECT_EQ(drain(*fromZip), decoded) << f.file;
  }
}

// The RMS difference of two decodes over their common part. A sample skipped
// or repeated shows as about 0.02 on the fixtures' tones; the AAC decoder's
// noise substitution, whose random state a re-primed decoder starts afresh,
// stays below 0.002.
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < a.size() && i < b.size(); ++i, ++n) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return n == 0 ? 0 : std::sqrt(sum / n);
}

// Reads of any size, ending inside frames or not, join into the same samples.
TEST_F(LossyDecodersTest, ChunkedReadsContinueWithoutGapOrRepeat) {
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> bytes = testing::readFileBytes(testing::fixturePath(f.file));
    auto whole = FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
    ASSERT_NE(whole, nullptr);
    const std::vector<float> reference = drain(*whole, 1 << 20);
    for (uint64_t chunk : {1000u, 333u, 1024u, 4097u}) {
      auto source = FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
      const std::vector<float> pieces = drain(*source, chunk);
      EXPECT_EQ(pieces.size(), reference.size()) << f.file << " in chunks of " << chunk;
      EXPECT_LT(rmsDifference(pieces, reference), 0.002) << f.file << " in chunks of " << chunk;
      EXPECT_EQ(source->getPosition(), reference.size() / f.channels);
    }
  }
}

// A seek reads from its first sample what an uninterrupted decode gives
// there, on a fresh source as on one that has been read: the AAC and Ogg
// decoders prime across the seek, libmpg123 decodes the bit reservoir's
// frames again.
TEST_F(LossyDecodersTest, SeeksLandOnTheFrame) {
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> bytes = testing::readFileBytes(testing::fixturePath(f.file));
    auto used = FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
    ASSERT_NE(used, nullptr);
    const std::vector<float> reference = drain(*used, 1 << 20);
    const uint64_t frames = used->getNumFrames();
    for (uint64_t target : {std::min<uint64_t>(20000 + 100, frames / 2), uint64_t{5000}, uint64_t{1024}}) {
      auto fresh = FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
      for (FileSource* source : {fresh.get(), used.get()}) {
        const char* which = source == fresh.get() ? " fresh" : " used";
        ASSERT_TRUE(source->seek(target)) << f.file << which;
        EXPECT_EQ(source->getPosition(), target);
        std::vector<float> out(6000 * f.channels);
        ASSERT_EQ(source->read(out.data(), 6000), 6000u) << f.file << which;
        const std::vector<float> expected(reference.begin() + static_cast<ptrdiff_t>(target * f.channels),
                                          reference.begin() + static_cast<ptrdiff_t>((target + 6000) * f.channels));
        EXPECT_LT(rmsDifference(out, expected, 0), 0.002) << f.file << which << " at " << target;
      }
    }
    EXPECT_FALSE(used->seek(frames + 4096)) << f.file;
    EXPECT_EQ(used->getPosition(), 1024u + 6000);
  }
}

TEST_F(LossyDecodersTest, Mp3SeekPastTheEndIsReported) {
  MP3Decoder decoder;
  ASSERT_EQ(decoder.open(testing::fixturePath("mp3_cbr_mono.mp3")), 0);
  kivotest::StartPrintLogCapture();
  EXPECT_FALSE(decoder.seek(decoder.getNumFrames()));
  EXPECT_EQ(kivotest::StopPrintLogCapture(), "[ERROR][MP3Decoder]seek error: out of bound\n");
  EXPECT_TRUE(decoder.seek(decoder.getNumFrames() - 1));
  decoder.close();
  EXPECT_EQ(decoder.getNumFrames(), 0u);
}

TEST_F(LossyDecodersTest, AacSeeksUpToTheLastFrameBoundary) {
  if (!kHaveAac) GTEST_SKIP() << "built without FAAD2";
  AACDecoder decoder;
  ASSERT_EQ(decoder.open(testing::fixturePath("aac_lc_mono.aac")), 0);
  const uint64_t frames = decoder.getNumFrames();
  ASSERT_EQ(frames % 1024, 0u);
  EXPECT_TRUE(decoder.seek(frames - 10));
  float out[64];
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 64)), 10);
  EXPECT_TRUE(decoder.seek(frames));
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 64)), 0);
  EXPECT_FALSE(decoder.seek(frames + 1024));
  decoder.close();
  EXPECT_EQ(decoder.getNumChannels(), 0u);
  EXPECT_EQ(decoder.read(kivocore::span<float>(out, 64)), 0);
}

TEST_F(LossyDecodersTest, OggKeepsItsFormatAfterClose) {
  OggDecoder decoder;
  ASSERT_EQ(decoder.open(testing::fixturePath("vorbis_stereo.ogg")), 0);
  decoder.close();
  EXPECT_FALSE(decoder.isOpen());
  EXPECT_EQ(decoder.getNumChannels(), 2u);
  EXPECT_EQ(decoder.getSampleRate(), testing::kFixtureRate);
  kivotest::StartPrintLogCapture();
  EXPECT_EQ(decoder.open(std::string(KIVO_TEST_DATA_DIR) + "/missing.ogg"), -1);
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "[ERROR][OggDecoder]cannot locate file " + std::string(KIVO_TEST_DATA_DIR) + "/missing.ogg\n");
}

// Cut anywhere, the encoded files either fail to open or decode at most the
// frames they report; nothing is read outside the bytes (AddressSanitizer
// watches) and nothing hangs.
TEST_F(LossyDecodersTest, TruncatedFilesFailOrDecodeWhatTheyHold) {
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> bytes = testing::readFileBytes(testing::fixturePath(f.file));
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 700; n += 7) cuts.push_back(n);
    for (size_t n = 700; n < bytes.size(); n += 1531) cuts.push_back(n);
    for (size_t n : cuts) {
      auto source = FileSource::createFromMemory(bytes.data(), n, "", false);
      if (source == nullptr) continue;
      EXPECT_GE(source->getNumChannels(), 1u);
      const auto samples = drain(*source);
      EXPECT_LE(samples.size(), source->getNumFrames() * source->getNumChannels()) << f.file << " cut at " << n;
    }
  }
}

// ADTS framing that lies about a frame's length, garbage or padding behind
// the last frame, or a cut inside a frame end the stream at the last whole
// frame before the damage, with a warning; without a whole frame the file is
// refused.
TEST_F(LossyDecodersTest, AacStopsAtBrokenFraming) {
  if (!kHaveAac) GTEST_SKIP() << "built without FAAD2";
  const std::vector<uint8_t> good = testing::readFileBytes(testing::fixturePath("aac_lc_mono.aac"));
  const auto frameLength = [&](size_t at) {
    return ((good[at + 3] & 0x03u) << 11) | (good[at + 4] << 3) | (good[at + 5] >> 5);
  };
  const size_t second = frameLength(0);
  size_t tenth = 0;
  for (int k = 0; k < 10; ++k) tenth += frameLength(tenth);
  size_t allFrames = 0;
  for (size_t at = 0; at < good.size(); at += frameLength(at)) ++allFrames;
  auto withLength = [&](size_t at, uint32_t length) {
    std::vector<uint8_t> v = good;
    v[at + 3] = static_cast<uint8_t>((v[at + 3] & 0xFC) | ((length >> 11) & 0x03));
    v[at + 4] = static_cast<uint8_t>(length >> 3);
    v[at + 5] = static_cast<uint8_t>((v[at + 5] & 0x1F) | ((length & 0x07) << 5));
    return v;
  };
  auto appended = [&](size_t count, uint8_t value) {
    std::vector<uint8_t> v = good;
    v.insert(v.end(), count, value);
    return v;
  };
  auto cut = [](std::vector<uint8_t> v, size_t size) {
    v.resize(size);
    return v;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t frames;  // 0: refused
  } cases[] = {
      {"six trailing bytes", appended(6, 0xAB), allFrames},
      {"seven trailing bytes without sync", appended(7, 0xAB), allFrames},
      {"ten zero bytes of padding", appended(10, 0), allFrames},
      {"frame length below the header", withLength(second, 3), 1},
      {"frame length past the end", cut(withLength(second, 8191), second + 4000), 1},
      {"first frame length past the end", cut(withLength(0, 8191), 4000), 0},
      {"cut inside a frame", cut(good, tenth + 20), 10},
      {"cut inside the first frame", cut(good, 20), 0},
  };
  for (const auto& c : cases) {
    AACDecoder decoder;
    kivotest::StartPrintLogCapture();
    const int32_t result = decoder.open(std::make_shared<MemoryResourceStream>(c.bytes.data(), c.bytes.size(), false));
    const std::string log = kivotest::StopPrintLogCapture();
    ASSERT_EQ(result == 0, c.frames > 0) << c.what;
    if (result != 0) continue;
    EXPECT_EQ(decoder.getNumFrames(), c.frames * 1024) << c.what;
    EXPECT_NE(log.find("[WARNING][AACDecoder]no whole ADTS frame at byte"), std::string::npos) << c.what;
    std::vector<float> all(decoder.getNumFrames() + 4096);
    EXPECT_EQ(decoder.read(kivocore::span<float>(all.data(), all.size())), static_cast<int64_t>(c.frames * 1024))
        << c.what;
  }
}

// Without FAAD2 every AAC file is refused with the decoder's failure, and the
// log says which build option would decode it.
TEST_F(LossyDecodersTest, AacIsRefusedWhenBuiltWithoutFaad2) {
  if (kHaveAac) GTEST_SKIP() << "built with FAAD2";
  for (const Fixture& f : kAllFixtures) {
    if (!isAac(f)) continue;
    AACDecoder decoder;
    kivotest::StartPrintLogCapture();
    EXPECT_EQ(decoder.open(testing::fixturePath(f.file)), -1) << f.file;
    EXPECT_NE(kivotest::StopPrintLogCapture().find("KIVO_WITH_FAAD2"), std::string::npos) << f.file;
    const std::vector<uint8_t> bytes = testing::readFileBytes(testing::fixturePath(f.file));
    EXPECT_EQ(FileSource::createFromMemory(bytes.data(), bytes.size(), "", false), nullptr) << f.file;
  }
}

// ID3 tags in front (ID3v2) or behind (a 128-byte ID3v1 "TAG" trailer) are
// passed over: every decoder and the file source see only the content, with
// the length and samples of the untagged file.
TEST_F(LossyDecodersTest, Id3TagsArePassedOver) {
  std::vector<uint8_t> id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  id3v2.resize(id3v2.size() + 20, 'x');
  std::vector<uint8_t> id3v1(128, ' ');
  id3v1[0] = 'T';
  id3v1[1] = 'A';
  id3v1[2] = 'G';
  for (const Fixture& f : kFixtures) {
    const std::vector<uint8_t> plain = testing::readFileBytes(testing::fixturePath(f.file));
    auto reference = fromMemoryOrNull(plain);
    ASSERT_NE(reference, nullptr) << f.file;
    const std::vector<float> expected = drain(*reference);
    std::vector<uint8_t> front = id3v2;
    front.insert(front.end(), plain.begin(), plain.end());
    std::vector<uint8_t> both = front;
    both.insert(both.end(), id3v1.begin(), id3v1.end());
    for (const auto* bytes : {&front, &both}) {
      auto direct = f.make();
      ASSERT_EQ(direct->open(std::make_shared<MemoryResourceStream>(bytes->data(), bytes->size(), false)), 0)
          << f.file;
      EXPECT_EQ(direct->getNumFrames(), reference->getNumFrames()) << f.file;
      auto source = fromMemoryOrNull(*bytes);
      ASSERT_NE(source, nullptr) << f.file;
      EXPECT_EQ(source->getNumFrames(), reference->getNumFrames()) << f.file;
      const std::vector<float> decoded = drain(*source);
      ASSERT_EQ(decoded.size(), expected.size()) << f.file;
      EXPECT_LT(rmsDifference(decoded, expected), 1e-6) << f.file;
    }
  }
  // A tag that claims 256 MB of a small file leaves no content: refused
  // before the MP3 library would allocate what the tag claims.
  std::vector<uint8_t> huge = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  const std::vector<uint8_t> mp3 = testing::readFileBytes(testing::fixturePath("mp3_cbr_mono.mp3"));
  huge.insert(huge.end(), mp3.begin(), mp3.begin() + 1500);
  kivotest::PrintLogCapture log;
  EXPECT_EQ(fromMemoryOrNull(huge), nullptr);
  MP3Decoder decoder;
  EXPECT_EQ(decoder.open(std::make_shared<MemoryResourceStream>(huge.data(), huge.size(), false)), -1);
}

TEST_F(LossyDecodersTest, NoiseAndEmptyInputAreRefused) {
  std::vector<uint8_t> noise(20000);
  uint32_t state = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  for (const Fixture& f : kFixtures) {
    for (size_t size : {size_t{0}, size_t{1}, noise.size()}) {
      auto decoder = f.make();
      EXPECT_EQ(decoder->open(std::make_shared<MemoryResourceStream>(noise.data(), size, false)), -1)
          << f.file << " " << size;
      EXPECT_FALSE(decoder->isOpen());
    }
  }
}

}  // namespace
}  // namespace ostrel
