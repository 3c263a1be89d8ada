#include "audio_effect/src/audio_algorithm/echo_canceller_core/tde_delay_estimator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace webrtcimported {
namespace {

TEST(TdeDelayEstimatorTest, PopCount) {
  for (const auto& [word, bits] :
       {std::pair{0u, 0}, std::pair{1u, 1}, std::pair{0x80000000u, 1}, std::pair{0xFFFFFFFFu, 32},
        std::pair{0x55555555u, 16}, std::pair{0x0F0F00F1u, 13}}) {
    EXPECT_EQ(PopCount32(word), bits) << std::hex << word;
  }
}

TEST(TdeDelayEstimatorTest, SilenceAndQuietSignalsGiveNothing) {
  TdeDelayEstimator estimator;
  const std::vector<float> silence(64, 0.f);
  // Magnitudes stay below the peak floor of 10.
  std::vector<float> quiet(64);
  for (size_t n = 0; n < quiet.size(); ++n) quiet[n] = 0.1f * ((n * 7) % 5);
  for (int b = 0; b < 300; ++b) {
    ASSERT_EQ(estimator.Estimate(silence, silence), -1);
    ASSERT_EQ(estimator.Estimate(quiet, quiet), -1);
    for (int score : estimator.LagScores()) ASSERT_EQ(score, 0);
  }
}

// Mended: a block shorter than 64 samples is refused, never read past.
TEST(TdeDelayEstimatorTest, ShortBlocksAreRefused) {
  TdeDelayEstimator estimator;
  const std::vector<float> block(64, 1000.f), short_block(63, 1000.f);
  EXPECT_EQ(estimator.Estimate(short_block, block), -1);
  EXPECT_EQ(estimator.Estimate(block, short_block), -1);
  EXPECT_EQ(estimator.Estimate(kivocore::span<const float>(), block), -1);
}

// Noise whose echo arrives 30 blocks later: the estimate is reported once,
// as the peak lag less 2, after more than 8 decisive blocks.
TEST(TdeDelayEstimatorTest, FindsTheLagOfDelayedNoise) {
  constexpr int kLag = 30;
  TdeDelayEstimator estimator;
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 2000.f);
  std::vector<std::vector<float>> render;
  std::vector<int32_t> reports;
  int decisive_for_lag = 0;
  for (int b = 0; b < 200; ++b) {
    render.emplace_back(64);
    for (float& v : render.back()) v = noise(rng);
    const std::vector<float> capture = b >= kLag ? render[b - kLag] : std::vector<float>(64, 0.f);
    const int32_t result = estimator.Estimate(render.back(), capture);
    const auto& scores = estimator.LagScores();
    const int best = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (best == kLag && std::count(scores.begin(), scores.end(), scores[best]) == 1) {
      ++decisive_for_lag;
    }
    if (result != -1) {
      reports.push_back(result);
      EXPECT_EQ(decisive_for_lag, 9) << "reported at block " << b;
    }
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], kLag - 2);
}

// Counts of the histogram peak: more than 8 before the first lock, which
// happens above 10, more than 20 after it; all comparisons strict.
TEST(TdeDelayEstimatorTest, VoteThresholds) {
  TdeDelayEstimator estimator;
  for (int vote = 1; vote <= 8; ++vote) ASSERT_EQ(estimator.AddBestLag(40), -1) << vote;
  EXPECT_EQ(estimator.AddBestLag(40), 38);

  // Lag 40 gets a tenth vote, which does not lock: lag 30 is then reported
  // when its tenth vote ties it (the lower lag wins a tie).
  EXPECT_EQ(estimator.AddBestLag(40), -1);
  for (int vote = 1; vote <= 9; ++vote) ASSERT_EQ(estimator.AddBestLag(30), -1) << vote;
  EXPECT_EQ(estimator.AddBestLag(30), 28);

  // 11 locks; from then on a new peak needs more than 20.
  EXPECT_EQ(estimator.AddBestLag(30), -1);
  for (int vote = 1; vote <= 20; ++vote) ASSERT_EQ(estimator.AddBestLag(60), -1) << vote;
  EXPECT_EQ(estimator.AddBestLag(60), 58);
}

// From a reported delay of 40, a new peak at 38 or 39 is never reported (the
// estimate does not shrink by 1 or 2), one at 37 or 41 is.
TEST(TdeDelayEstimatorTest, HysteresisTowardsShorterDelays) {
  struct Case {
    int lag;
    int32_t expected;
  };
  for (const Case& c : {Case{38, -1}, Case{39, -1}, Case{37, 35}, Case{41, 39}}) {
    TdeDelayEstimator estimator;
    for (int vote = 1; vote <= 8; ++vote) estimator.AddBestLag(40);
    ASSERT_EQ(estimator.AddBestLag(40), 38);
    // Ten votes keep the estimator unlocked; the lower lag wins a tie.
    int32_t reported = -1;
    for (int vote = 1; vote <= 10; ++vote) {
      const int32_t result = estimator.AddBestLag(c.lag);
      if (result != -1) reported = result;
    }
    EXPECT_EQ(reported, c.expected) << c.lag;
  }
}

TEST(TdeDelayEstimatorTest, LagsOutsideTheRangeAreRefused) {
  TdeDelayEstimator estimator;
  for (int lag : {0, -1, 125, 1000}) {
    for (int vote = 0; vote < 30; ++vote) ASSERT_EQ(estimator.AddBestLag(lag), -1) << lag;
  }
}

}  // namespace
}  // namespace webrtcimported
