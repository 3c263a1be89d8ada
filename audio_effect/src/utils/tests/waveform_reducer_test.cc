/*
 * Runs the one-shot reducer on inputs small enough to work out by hand: refused arguments, which
 * frames belong to a point, the order of the two reductions, and normalisation. A result is a pair
 * of the points and a status, where 0 means success.
 */
#include "audio_effect/src/utils/waveform_reducer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::WaveformReducer;

// The result carries no length, so count must not exceed the number of points that were asked for.
std::vector<float> Points(const WaveformReducer::Result& result, uint64_t count) {
  return std::vector<float>(result.first.get(), result.first.get() + count);
}

TEST(WaveformReducerTest, StatusesForBadArguments) {
  const std::vector<float> samples(1000, 0.5f);
  const float* one[] = {samples.data()};
  // One frame per point is already too few here, whereas the streaming reducer accepts a step of
  // exactly 1.
  EXPECT_EQ(WaveformReducer(1, 0).reducePlanar(one, 1000, 1000).second, -4);
  EXPECT_EQ(WaveformReducer(0, 0).reducePlanar(one, 1000, 10).second, -1);
  EXPECT_EQ(WaveformReducer(1, 0).reducePlanar({nullptr, 0}, 1000, 10).second, -2);
  // A null anywhere among the channels is refused, not just in the first place.
  const float* with_null[] = {samples.data(), nullptr};
  EXPECT_EQ(WaveformReducer(2, 0).reducePlanar(with_null, 1000, 10).second, -2);
  EXPECT_EQ(WaveformReducer(0, 0).reduceInterleaved(samples, 10).second, -1);
  // 1000 samples do not divide into frames of three channels; one would be left over.
  EXPECT_EQ(WaveformReducer(3, 0).reduceInterleaved(samples, 10).second, -3);
  EXPECT_EQ(WaveformReducer(2, 0).reduceInterleaved({nullptr, 0}, 10).second, -2);
  const auto failed = WaveformReducer(1, 0).reducePlanar(one, 10, 10);
  EXPECT_EQ(failed.first, nullptr);
}

TEST(WaveformReducerTest, PointsCoverTruncatedRangesOfFrames) {
  // Ten frames into three points: the float step 10/3 adds up to just below
  // 10, so the last point ends at frame 9 and frame 9 is never looked at.
  const std::vector<float> samples = {0.1f, -0.3f, 0.2f, 0.4f, 0.0f, -0.5f,
                                      0.6f, 0.1f, -0.7f, 0.9f};
  const float* one[] = {samples.data()};
  const auto peak = WaveformReducer(1, 0).reducePlanar(one, 10, 3);
  ASSERT_EQ(peak.second, 0);
  // The ranges are frames 0 to 2, 3 to 5 and 6 to 8. Had frame 9 been included, the last peak
  // would be 0.9.
  EXPECT_EQ(Points(peak, 3), std::vector<float>({0.3f, 0.5f, 0.7f}));
  const auto mean = WaveformReducer(1, WaveformReducer::kTimeMean).reducePlanar(one, 10, 3);
  // The mean is over magnitudes: (0.1 + 0.3 + 0.2) / 3, with the sign of -0.3 dropped.
  EXPECT_NEAR(mean.first[0], 0.2f, 1e-6f);
  EXPECT_NEAR(mean.first[2], (0.6f + 0.1f + 0.7f) / 3, 1e-6f);
}

TEST(WaveformReducerTest, ChannelsReduceByPeakOrMeanFirst) {
  // Four stereo frames, two to a point. Their channel peaks are 0.6, 0.4, 0.3 and 0.8, their
  // channel means 0.4, 0.2, 0.2 and 0.5; only then are the frames of a point combined.
  const std::vector<float> interleaved = {0.2f, -0.6f, 0.4f, 0.0f, 0.1f, 0.3f, -0.8f, 0.2f};
  const auto peak = WaveformReducer(2, 0).reduceInterleaved(interleaved, 2);
  ASSERT_EQ(peak.second, 0);
  EXPECT_EQ(Points(peak, 2), std::vector<float>({0.6f, 0.8f}));
  const auto means =
      WaveformReducer(2, WaveformReducer::kTimeMean | WaveformReducer::kChannelMean)
          .reduceInterleaved(interleaved, 2);
  EXPECT_NEAR(means.first[0], (0.4f + 0.2f) / 2, 1e-6f);
  EXPECT_NEAR(means.first[1], (0.2f + 0.5f) / 2, 1e-6f);
}

TEST(WaveformReducerTest, NormalisationScalesAndLiftsNearZeroPoints) {
  // In the first case a silent point comes out as 0.01 instead of 0. In the second, 0.1 / 0.9
  // equals (0.2 - 0.1) / (1.0 - 0.1); dividing by the peak alone would leave 0.2. The loudest
  // point stays at 1 in both.
  const struct {
    std::vector<float> samples;
    std::vector<float> expected;
  } cases[] = {
      {{0.0f, 0.0f, 1.0f, 1.0f}, {0.01f, 1.0f}},
      {{0.2f, 0.2f, 1.0f, 1.0f}, {0.1f / 0.9f, 1.0f}},
  };
  for (const auto& c : cases) {
    const float* one[] = {c.samples.data()};
    const auto result = WaveformReducer(1, WaveformReducer::kNormalize).reducePlanar(one, 4, 2);
    ASSERT_EQ(result.second, 0);
    EXPECT_NEAR(result.first[0], c.expected[0], 1e-6f);
    EXPECT_NEAR(result.first[1], c.expected[1], 1e-6f);
  }
}

}  // namespace
