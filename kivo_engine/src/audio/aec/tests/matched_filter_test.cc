#include "kivo_engine/src/audio/aec/matched_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/lag_aggregator.h"

namespace kivo {
namespace {

constexpr size_t kSubBlock = 40;

MatchedFilter MakeFilter(MatchedFilter::Core core = MatchedFilter::BestCore()) {
  const AecConfig c;
  return MatchedFilter(kSubBlock, c.render_buffer_factor, c.poor_excitation_render_limit,
                       c.delay_estimate_smoothing, c.delay_candidate_detection_threshold, core);
}

// Feeds the filter `blocks` sub-blocks of 4 kHz white noise as render and
// the same noise `lag` samples later as capture, the way the render buffer
// stores it (newest sample first, indices moving back).
void FeedNoise(MatchedFilter& filter, size_t lag, size_t blocks, float level) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.f, level);
  std::vector<float> render(blocks * kSubBlock + lag);
  for (float& v : render) v = noise(rng);
  DownsampledRenderBuffer ring(4000);
  std::vector<float> capture(kSubBlock);
  for (size_t b = 0; b < blocks; ++b) {
    ring.write = ring.OffsetIndex(ring.write, -static_cast<int>(kSubBlock));
    for (size_t i = 0; i < kSubBlock; ++i) {
      ring.buffer[static_cast<size_t>(ring.write) + kSubBlock - 1 - i] =
          render[lag + b * kSubBlock + i];
    }
    ring.read = ring.write;
    for (size_t i = 0; i < kSubBlock; ++i) capture[i] = 0.8f * render[b * kSubBlock + i];
    filter.Update(ring, capture);
  }
}

TEST(MatchedFilter, FindsTheLagInTheFilterThatCoversIt) {
  struct Case {
    size_t lag;
    size_t filter;  // the filter whose taps hold it reliably
  };
  // Filter n covers lags 360 n .. 360 n + 439; a tap index of 2 or less, or
  // of 430 or more, is never reliable.
  const Case cases[] = {{3, 0}, {100, 0}, {429, 0}, {430, 1}, {1000, 2}, {1800, 4}};
  for (const Case& c : cases) {
    MatchedFilter filter = MakeFilter();
    FeedNoise(filter, c.lag, 200, 1000.f);
    const auto& estimates = filter.GetLagEstimates();
    ASSERT_EQ(estimates.size(), 5u);
    EXPECT_EQ(estimates[c.filter].lag, c.lag) << c.lag;
    EXPECT_TRUE(estimates[c.filter].reliable) << c.lag;
    EXPECT_TRUE(estimates[c.filter].updated) << c.lag;
    EXPECT_LT(estimates[c.filter].error_ratio, 0.3f) << c.lag;
  }
  EXPECT_EQ(MakeFilter().GetMaxFilterLag(), 2240u);
}

TEST(MatchedFilter, LagsAtTheEdgesOfAFilterAreNotReliable) {
  for (size_t lag : {size_t{0}, size_t{2}}) {
    MatchedFilter filter = MakeFilter();
    FeedNoise(filter, lag, 200, 1000.f);
    EXPECT_EQ(filter.GetLagEstimates()[0].lag, lag);
    EXPECT_FALSE(filter.GetLagEstimates()[0].reliable) << lag;
  }
  MatchedFilter filter = MakeFilter();
  FeedNoise(filter, 430, 200, 1000.f);
  EXPECT_EQ(filter.GetLagEstimates()[0].lag, 430u);
  EXPECT_FALSE(filter.GetLagEstimates()[0].reliable);
}

TEST(MatchedFilter, RenderBelowThePoorExcitationLimitLeavesTheFiltersAtZero) {
  MatchedFilter filter = MakeFilter();
  // 440 x 75^2 is the excitation threshold: an RMS of 50 stays under it.
  FeedNoise(filter, 100, 100, 50.f);
  LagAggregator aggregator(filter.GetMaxFilterLag(), 2, 8);
  for (const auto& e : filter.GetLagEstimates()) {
    EXPECT_FALSE(e.updated);
    EXPECT_FALSE(e.reliable);
    EXPECT_EQ(e.lag % 360, 0u);  // tap 0 of each filter
  }
  EXPECT_FALSE(aggregator.Aggregate(filter.GetLagEstimates()).has_estimate);

  FeedNoise(filter, 100, 100, 1000.f);
  filter.Reset();
  for (const auto& e : filter.GetLagEstimates()) {
    EXPECT_EQ(e.lag, 0u);
    EXPECT_FALSE(e.updated);
  }
}

TEST(MatchedFilter, EveryCoreThisProcessorRunsMatchesThePlainOne) {
  int compared = 0;
  for (MatchedFilter::Core core : {MatchedFilter::Core::kSse2, MatchedFilter::Core::kAvx2}) {
    if (!MatchedFilter::CoreAvailable(core)) continue;
    ++compared;
    for (size_t lag : {size_t{100}, size_t{1000}}) {
      MatchedFilter plain = MakeFilter(MatchedFilter::Core::kPlain);
      MatchedFilter fast = MakeFilter(core);
      ASSERT_EQ(fast.core(), core);
      // 120 sub-blocks: the filters' taps also run across the ring's wrap.
      FeedNoise(plain, lag, 120, 1000.f);
      FeedNoise(fast, lag, 120, 1000.f);
      for (size_t n = 0; n < 5; ++n) {
        const std::vector<float>& a = plain.GetFilter(n);
        const std::vector<float>& b = fast.GetFilter(n);
        float peak = 0.f;
        for (float v : a) peak = std::max(peak, std::fabs(v));
        // Sums rounded in another order: the same filter to float rounding.
        for (size_t k = 0; k < a.size(); ++k) {
          ASSERT_NEAR(a[k], b[k], 1e-4f * peak + 1e-6f) << n << ", " << k;
        }
        const auto& pe = plain.GetLagEstimates()[n];
        const auto& fe = fast.GetLagEstimates()[n];
        EXPECT_EQ(pe.lag, fe.lag);
        EXPECT_EQ(pe.reliable, fe.reliable);
        EXPECT_EQ(pe.updated, fe.updated);
        EXPECT_NEAR(pe.error_ratio, fe.error_ratio, 1e-3f * pe.error_ratio + 1e-6f);
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "only the plain core runs here";
}

std::vector<MatchedFilter::LagEstimate> Vote(uint64_t lag) {
  std::vector<MatchedFilter::LagEstimate> e(3);
  e[0] = {5.f, true, 0.1f, 7, true};     // reliable and updated, less accurate
  e[1] = {9.f, true, 0.1f, lag, true};   // the best
  e[2] = {20.f, false, 0.1f, 11, true};  // the most accurate, but not reliable
  return e;
}

TEST(LagAggregator, AnswersAfterThreeVotesThenRefinedAfterNine) {
  LagAggregator aggregator(2240, 2, 8);
  std::vector<DelayEstimate> answers;
  for (int i = 0; i < 10; ++i) answers.push_back(aggregator.Aggregate(Vote(100)));
  EXPECT_FALSE(answers[0].has_estimate);
  EXPECT_FALSE(answers[1].has_estimate);
  for (int i = 2; i < 8; ++i) {
    EXPECT_TRUE(answers[i].has_estimate) << i;
    EXPECT_EQ(answers[i].quality, DelayEstimate::kCoarse) << i;
    EXPECT_EQ(answers[i].delay, 100u);
  }
  EXPECT_EQ(answers[8].quality, DelayEstimate::kRefined);
  EXPECT_EQ(answers[9].delay, 100u);

  // No usable estimate: no answer, and no vote.
  std::vector<MatchedFilter::LagEstimate> none = Vote(100);
  for (auto& e : none) e.updated = false;
  EXPECT_FALSE(aggregator.Aggregate(none).has_estimate);

  // A soft reset keeps the convergence: the next answer needs nine votes.
  aggregator.Reset(false);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(aggregator.Aggregate(Vote(50)).has_estimate) << i;
  const DelayEstimate refined = aggregator.Aggregate(Vote(50));
  EXPECT_TRUE(refined.has_estimate);
  EXPECT_EQ(refined.quality, DelayEstimate::kRefined);
  EXPECT_EQ(refined.delay, 50u);

  // A hard reset forgets it: three votes give a coarse answer again.
  aggregator.Reset(true);
  aggregator.Aggregate(Vote(60));
  aggregator.Aggregate(Vote(60));
  const DelayEstimate coarse = aggregator.Aggregate(Vote(60));
  EXPECT_TRUE(coarse.has_estimate);
  EXPECT_EQ(coarse.quality, DelayEstimate::kCoarse);
}

TEST(LagAggregator, ANewLagTakesOverOnceItOutvotesTheOldOne) {
  LagAggregator aggregator(2240, 2, 8);
  for (int i = 0; i < 12; ++i) aggregator.Aggregate(Vote(100));
  int calls = 0;
  DelayEstimate e;
  do {
    e = aggregator.Aggregate(Vote(300));
    ++calls;
  } while (e.delay == 100u && calls < 100);
  EXPECT_EQ(e.delay, 300u);
  EXPECT_EQ(calls, 13);  // one more vote than the 12 of the old lag
  EXPECT_EQ(e.quality, DelayEstimate::kRefined);
}

}  // namespace
}  // namespace kivo
