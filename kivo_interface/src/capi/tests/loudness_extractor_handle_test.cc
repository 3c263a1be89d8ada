// The loudness extractor as a host sees it through the public header
// (identify 211): the integrated loudness and peak of a reference tone, of an
// empty stream and of synthesised speech, and the refusal of a block of the
// wrong width.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int32_t kLoudnessIdentify = 211;
constexpr int32_t kGlobalLoudness = 501;
constexpr int32_t kGlobalPeak = 502;
constexpr double kPi = 3.14159265358979323846;

KIVOCoreHandle Create(uint32_t rate, uint32_t channels) {
  extractorCreateParameter format = {rate, channels};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kLoudnessIdentify, &format), 0);
  return handle;
}

// The overall feature set by type code, each feature's values in order;
// the set is released as a host must.
std::map<int32_t, std::vector<std::vector<float>>> Overall(KIVOCoreHandle handle) {
  property prop = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_OverallFeatures, &prop), 0);
  EXPECT_EQ(prop.type, KIVOCoreDataType_FeatureSet);
  std::map<int32_t, std::vector<std::vector<float>>> result;
  if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
    for (int32_t f = 0; f < set->count; ++f) {
      const extractorFeature& feature = set->features[f];
      for (int32_t i = 0; i < feature.frameCount; ++i) {
        const extractorFeatureFrame& frame = feature.frames[i];
        result[feature.type].emplace_back(frame.values, frame.values + frame.valueCount);
      }
    }
  }
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
  return result;
}

// The single value of a feature; NaN when it is not exactly one value.
float Value(const std::map<int32_t, std::vector<std::vector<float>>>& overall, int32_t type) {
  const auto it = overall.find(type);
  if (it == overall.end() || it->second.size() != 1 || it->second[0].size() != 1) {
    return std::nanf("");
  }
  return it->second[0][0];
}

// Feeds planar channels in blocks of the given length.
void FeedPlanar(KIVOCoreHandle handle, std::vector<std::vector<float>>& channels, size_t block) {
  const size_t n = channels[0].size();
  for (size_t start = 0; start < n; start += block) {
    std::vector<float*> table;
    for (auto& channel : channels) table.push_back(channel.data() + start);
    audioBuffer buffer = {static_cast<uint32_t>(channels.size()),
                          static_cast<uint32_t>(std::min(block, n - start)), 0, table.data()};
    audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    ASSERT_EQ(KIVOCoreProcess(handle, &input, nullptr), 0);
  }
}

std::vector<float> Sine(double amplitude, double hz, int rate, size_t count) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate));
  }
  return x;
}

TEST(LoudnessExtractorHandle, ToneSetToMinus23LufsReadsMinus23) {
  // A 1 kHz sine of peak 0.1 (mean square -23 dB) is -23 LUFS in mono; in
  // stereo each channel carries half the power.
  const struct {
    uint32_t channels;
    double amplitude;
  } cases[] = {{1, 0.1}, {2, 0.1 / std::sqrt(2.0)}};
  for (const auto& c : cases) {
    KIVOCoreHandle handle = Create(48000, c.channels);
    ASSERT_NE(handle, nullptr);
    std::vector<std::vector<float>> tone(c.channels, Sine(c.amplitude, 1000.0, 48000, 5 * 48000));
    FeedPlanar(handle, tone, 1024);
    const auto overall = Overall(handle);
    EXPECT_EQ(overall.size(), 2u);
    EXPECT_NEAR(Value(overall, kGlobalLoudness), -23.0f, 0.1f) << c.channels << " channels";
    EXPECT_NEAR(Value(overall, kGlobalPeak), c.amplitude, 1e-4) << c.channels << " channels";
    EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  }
}

TEST(LoudnessExtractorHandle, InterleavedBlocksMeterLikePlanarOnes) {
  std::vector<std::vector<float>> planar = {Sine(0.3, 440.0, 44100, 3 * 44100),
                                            Sine(0.05, 3000.0, 44100, 3 * 44100)};
  std::vector<float> mixed;
  for (size_t i = 0; i < planar[0].size(); ++i) mixed.insert(mixed.end(), {planar[0][i], planar[1][i]});
  KIVOCoreHandle a = Create(44100, 2), b = Create(44100, 2);
  FeedPlanar(a, planar, 4410);
  float* data = mixed.data();
  audioBuffer buffer = {2, static_cast<uint32_t>(planar[0].size()), 1, &data};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  ASSERT_EQ(KIVOCoreProcess(b, &input, nullptr), 0);
  const auto from_planar = Overall(a), from_interleaved = Overall(b);
  EXPECT_FLOAT_EQ(Value(from_planar, kGlobalLoudness), Value(from_interleaved, kGlobalLoudness));
  EXPECT_FLOAT_EQ(Value(from_interleaved, kGlobalPeak), 0.3f);
  EXPECT_EQ(KIVOCoreDestroyHandle(a), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(b), 0);
}

TEST(LoudnessExtractorHandle, EmptyStreamReadsZeros) {
  KIVOCoreHandle handle = Create(48000, 2);
  const auto overall = Overall(handle);
  EXPECT_EQ(overall.size(), 2u);
  EXPECT_EQ(Value(overall, kGlobalLoudness), 0.0f);
  EXPECT_EQ(Value(overall, kGlobalPeak), 0.0f);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

TEST(LoudnessExtractorHandle, ABlockOfAnotherWidthIsRefused) {
  KIVOCoreHandle handle = Create(48000, 2);
  std::vector<float> mono = Sine(0.5, 1000.0, 48000, 4800);
  float* table[] = {mono.data()};
  audioBuffer buffer = {1, 4800, 0, table};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  // The extractor refuses the block, and the host hears of it.
  EXPECT_EQ(KIVOCoreProcess(handle, &input, nullptr), KIVOCoreStatus_InvalidArgument);
  EXPECT_EQ(Value(Overall(handle), kGlobalPeak), 0.0f);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

// Real speech: the handle fed in planar blocks agrees with libebur128 run
// directly over the whole recording at once.
TEST(LoudnessExtractorHandle, SpeechAgreesWithTheReferenceMeter) {
  if (!kivo_test::EspeakAvailable()) {
    GTEST_SKIP() << "espeak-ng is not installed";
  }
  kivo_test::SpokenWav spoken = kivo_test::Speak(
      "An extractor measures a whole stream and reports its loudness when the host asks. "
      "Speech has pauses between words, quiet syllables beside loud ones, and breaths, so the "
      "gate of the meter decides which blocks count.",
      "speech.wav", "-v en -s 160");
  ASSERT_EQ(spoken.status, 0);
  ASSERT_TRUE(spoken.readable);
  ASSERT_EQ(spoken.channels, 1);
  const int rate = spoken.rate;
  std::vector<std::vector<float>> speech{std::move(spoken.samples)};
  ASSERT_GT(speech[0].size(), static_cast<size_t>(rate) * 5);

  ebur128_state* reference = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(ebur128_add_frames_float(reference, speech[0].data(), speech[0].size()), EBUR128_SUCCESS);
  double expected = 0.0;
  ASSERT_EQ(ebur128_loudness_global(reference, &expected), EBUR128_SUCCESS);
  ebur128_destroy(&reference);
  ASSERT_TRUE(std::isfinite(expected));

  KIVOCoreHandle handle = Create(static_cast<uint32_t>(rate), 1);
  FeedPlanar(handle, speech, 1000);
  const auto overall = Overall(handle);
  EXPECT_NEAR(Value(overall, kGlobalLoudness), expected, 0.2);
  float peak = 0.0f;
  for (float v : speech[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_FLOAT_EQ(Value(overall, kGlobalPeak), peak);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

}  // namespace
