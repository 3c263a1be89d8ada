#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_decimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/lag_aggregator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"

namespace webrtcimported {
namespace {

using Block = std::vector<std::vector<float>>;
using LagEstimate = MatchedFilter::LagEstimate;

constexpr size_t kSubBlock = 16;

// A matched filter of the default shape with the given number of filters.
std::unique_ptr<MatchedFilter> MakeFilter(int32_t optimization, int num_filters) {
  const EchoCanceller3Config config;
  return std::make_unique<MatchedFilter>(optimization, kSubBlock, 32, num_filters, 24,
                                         config.render_levels.poor_excitation_render_limit,
                                         config.delay.delay_estimate_smoothing,
                                         config.delay.delay_candidate_detection_threshold);
}

// Runs render noise through a render delay buffer and the same noise,
// delayed by delay_samples, through a capture decimator into the filter, one
// render and one capture block at a time; answers the last lag estimates.
// From block focus_from on, the filter adapts with focus filter `focus`, and
// which filters adapted in each of those blocks is appended to `adapted`.
std::vector<LagEstimate> RunDelayedNoise(MatchedFilter* filter, size_t delay_samples, int blocks,
                                         float render_level = 3000.f,
                                         size_t focus = MatchedFilter::kNoFocus,
                                         int focus_from = 0,
                                         std::vector<std::vector<bool>>* adapted = nullptr) {
  const EchoCanceller3Config config;
  const auto render_buffer = RenderDelayBuffer::Create(config, 1);
  BlockDecimator capture_decimator(4);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.f, render_level);
  std::vector<float> signal(static_cast<size_t>(blocks) * kBlockSize + delay_samples, 0.f);
  for (size_t n = delay_samples; n < signal.size(); ++n) signal[n] = noise(rng);
  Block render(1, std::vector<float>(kBlockSize));
  std::vector<float> capture(kBlockSize), decimated(kSubBlock);
  for (int b = 0; b < blocks; ++b) {
    // The render runs delay_samples ahead of the capture.
    std::copy_n(signal.begin() + delay_samples + b * kBlockSize, kBlockSize, render[0].begin());
    std::copy_n(signal.begin() + b * kBlockSize, kBlockSize, capture.begin());
    render_buffer->InsertRenderBlock(render);
    render_buffer->PrepareForCapture();
    capture_decimator.Decimate(capture, decimated);
    const bool focused = b >= focus_from;
    filter->Update(render_buffer->DecimatedRender(), decimated,
                   focused ? focus : MatchedFilter::kNoFocus);
    if (focused && adapted != nullptr) {
      adapted->emplace_back();
      for (const auto& e : filter->GetLagEstimates()) adapted->back().push_back(e.updated);
    }
  }
  const auto estimates = filter->GetLagEstimates();
  return std::vector<LagEstimate>(estimates.begin(), estimates.end());
}

TEST(MatchedFilterTest, AllZeroRenderNeverAdapts) {
  auto filter = MakeFilter(kAec3OptimizationSse2, 5);
  DecimatedRenderRing ring(2448);
  LagAggregator aggregator(filter->GetMaxFilterLag(), {5, 20});
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 1000.f);
  std::vector<float> capture(kSubBlock);
  for (int b = 0; b < 50; ++b) {
    for (float& v : capture) v = noise(rng);
    filter->Update(ring, capture);
    for (const auto& estimate : filter->GetLagEstimates()) ASSERT_FALSE(estimate.updated);
    const DelayEstimateRecord result = aggregator.Aggregate(filter->GetLagEstimates());
    ASSERT_EQ(result.delay, 0u);
  }
}

TEST(MatchedFilterTest, MaximumLagOfTheDefaults) {
  EXPECT_EQ(MakeFilter(kAec3OptimizationSse2, 5)->GetMaxFilterLag(), 2432u);
}

// The render leads the capture by the delay; one sub-block of the ring lies
// between the aligned read position and the newest render, so the lag is the
// decimated delay less 16. Peaks at taps 0 to 2 or in the last 10 taps of a
// filter never count as reliable, whatever the fit.
TEST(MatchedFilterTest, LagOfDelayedNoiseAndItsReliability) {
  struct Case {
    size_t decimated_delay;
    size_t expected_lag;
    bool reliable;
  };
  for (const Case& c :
       {Case{16, 0, false}, Case{18, 2, false}, Case{19, 3, true}, Case{116, 100, true},
        Case{517, 501, true}, Case{518, 502, false}, Case{527, 511, false}}) {
    auto filter = MakeFilter(kAec3OptimizationSse2, 1);
    const std::vector<LagEstimate> estimates =
        RunDelayedNoise(filter.get(), 4 * c.decimated_delay, 120);
    EXPECT_EQ(estimates[0].lag, c.expected_lag) << c.decimated_delay;
    EXPECT_EQ(estimates[0].reliable, c.reliable) << c.decimated_delay;
    EXPECT_TRUE(estimates[0].updated);
    EXPECT_GT(estimates[0].accuracy, 0.f);
  }
}

// The second filter's window starts 384 samples on: its lag carries that
// shift.
TEST(MatchedFilterTest, LaterFiltersCoverLongerLags) {
  auto filter = MakeFilter(kAec3OptimizationSse2, 3);
  const std::vector<LagEstimate> estimates = RunDelayedNoise(filter.get(), 4 * (16 + 600), 150);
  EXPECT_EQ(estimates[1].lag, 600u);
  EXPECT_TRUE(estimates[1].reliable);
  EXPECT_FALSE(estimates[0].reliable);
}

// With a focus filter, it adapts every sub-block and keeps the lag; of the
// other filters exactly one adapts per sub-block, each in turn.
TEST(MatchedFilterTest, FocusFilterAdaptsEveryBlockTheOthersInTurn) {
  auto filter = MakeFilter(kAec3OptimizationSse2, 5);
  std::vector<std::vector<bool>> adapted;
  const std::vector<LagEstimate> estimates =
      RunDelayedNoise(filter.get(), 4 * (16 + 600), 158, 3000.f, 1, 150, &adapted);
  EXPECT_EQ(estimates[1].lag, 600u);
  EXPECT_TRUE(estimates[1].reliable);
  ASSERT_EQ(adapted.size(), 8u);
  std::vector<int> turns(5, 0);
  for (const auto& block : adapted) {
    EXPECT_TRUE(block[1]);
    int others = 0;
    for (size_t n = 0; n < block.size(); ++n) {
      if (n != 1 && block[n]) {
        ++others;
        ++turns[n];
      }
    }
    EXPECT_EQ(others, 1);
  }
  EXPECT_EQ(turns, (std::vector<int>{2, 0, 2, 2, 2}));
}

// A capture sample at or beyond 32000 does not adapt; just below it does.
TEST(MatchedFilterTest, SaturatedCaptureDoesNotAdapt) {
  std::vector<float> x(2448);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.f, 1000.f);
  for (float& v : x) v = noise(rng);
  std::vector<decltype(&aec3::MatchedFilterCore)> cores = {aec3::MatchedFilterCore};
#if defined(__SSE2__)
  cores.push_back(aec3::MatchedFilterCore_SSE2);
#endif
  for (auto core : cores) {
    for (const auto& [value, adapts] : {std::pair{32000.f, false}, std::pair{-32000.f, false},
                                        std::pair{31999.f, true}, std::pair{-31999.f, true}}) {
      std::vector<float> h(512, 0.f);
      const std::vector<float> y = {value};
      bool updated = false;
      float error_sum = 0.f;
      core(100, 512 * 75.f * 75.f, 0.7f, x, y, h, &updated, &error_sum);
      EXPECT_EQ(updated, adapts) << value;
      EXPECT_FLOAT_EQ(error_sum, value * value) << value;
    }
  }
}

#if defined(__SSE2__)
// The four-lane core gives the plain core's taps and error, also when the
// walk wraps around the end of the ring.
TEST(MatchedFilterTest, VectorCoreAgreesWithThePlainCore) {
  std::vector<float> x(2448), y(kSubBlock);
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 1000.f);
  for (float& v : x) v = noise(rng);
  for (size_t start :
       {size_t{0}, size_t{7}, size_t{1000}, size_t{2448 - 300}, size_t{2448 - 511}, size_t{2447}}) {
    std::vector<float> h_plain(512), h_vector;
    for (float& v : h_plain) v = noise(rng) * 1e-4f;
    h_vector = h_plain;
    float e_plain = 0.f, e_vector = 0.f;
    bool u_plain = false, u_vector = false;
    for (int round = 0; round < 4; ++round) {
      for (float& v : y) v = noise(rng);
      aec3::MatchedFilterCore(start, 512 * 75.f * 75.f, 0.7f, x, y, h_plain, &u_plain, &e_plain);
      aec3::MatchedFilterCore_SSE2(start, 512 * 75.f * 75.f, 0.7f, x, y, h_vector, &u_vector,
                                   &e_vector);
    }
    EXPECT_TRUE(u_plain);
    EXPECT_EQ(u_plain, u_vector);
    EXPECT_NEAR(e_vector, e_plain, 1e-4f * e_plain) << start;
    for (size_t k = 0; k < h_plain.size(); ++k) {
      ASSERT_NEAR(h_vector[k], h_plain[k], 1e-4f * std::abs(h_plain[k]) + 1e-7f)
          << start << " tap " << k;
    }
  }
}

#endif

#if defined(__x86_64__) || defined(__i386__)
// The eight-lane core, where the processor has it, against the plain core:
// blocks of 16 and 8 samples (down-sampling by 4 and 8), with the walk
// starting anywhere in the ring, also across its end, with and without
// adaptation (a threshold above the render's energy stops it).
TEST(MatchedFilterTest, EightLaneCoreAgreesWithThePlainCoreWithinItsTolerance) {
  if (DetectMatchedFilterOptimization() != kAec3OptimizationAvx2) {
    GTEST_SKIP() << "no AVX2 and FMA here";
  }
  std::vector<float> x(2448);
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 1000.f);
  for (float& v : x) v = noise(rng);
  struct Case {
    size_t block, taps;
    float threshold;
  };
  for (const Case& c : {Case{16, 512, 512 * 75.f * 75.f}, Case{8, 256, 256 * 75.f * 75.f},
                        Case{16, 512, 1e12f}, Case{16, 20, 20 * 75.f * 75.f}}) {
    for (size_t start : {size_t{0}, size_t{7}, size_t{1000}, size_t{2448 - 300},
                         size_t{2448 - 511}, size_t{2447}}) {
      std::vector<float> y(c.block), scratch(c.taps + c.block);
      std::vector<float> h_plain(c.taps), h_vector;
      for (float& v : h_plain) v = noise(rng) * 1e-4f;
      h_vector = h_plain;
      float e_plain = 0.f, e_vector = 0.f;
      bool u_plain = false, u_vector = false;
      for (int round = 0; round < 4; ++round) {
        for (float& v : y) v = noise(rng);
        aec3::MatchedFilterCore(start, c.threshold, 0.7f, x, y, h_plain, &u_plain, &e_plain);
        aec3::MatchedFilterCore_AVX2(start, c.threshold, 0.7f, x, y, h_vector, scratch,
                                     &u_vector, &e_vector);
      }
      EXPECT_EQ(u_plain, u_vector) << start;
      EXPECT_NEAR(e_vector, e_plain, 1e-4f * e_plain) << start;
      for (size_t k = 0; k < h_plain.size(); ++k) {
        ASSERT_NEAR(h_vector[k], h_plain[k], 1e-4f * std::abs(h_plain[k]) + 1e-7f)
            << c.block << " samples, start " << start << ", tap " << k;
      }
      EXPECT_EQ(aec3::PeakTap_AVX2(h_vector), aec3::PeakTap(h_vector));
    }
  }
  // Equal squares of either sign: the first of them, in any lane or the tail.
  std::vector<float> ties(21, 0.25f);
  ties[5] = -3.f;
  ties[13] = 3.f;
  ties[20] = -3.f;
  EXPECT_EQ(aec3::PeakTap_AVX2(ties), 5u);
  ties[5] = 0.f;
  EXPECT_EQ(aec3::PeakTap_AVX2(ties), 13u);
  ties[13] = 0.f;
  EXPECT_EQ(aec3::PeakTap_AVX2(ties), 20u);
}
#endif

TEST(MatchedFilterTest, ResetClearsTheFiltersAndEstimates) {
  auto filter = MakeFilter(kAec3OptimizationSse2, 1);
  RunDelayedNoise(filter.get(), 4 * 116, 60);
  filter->Reset();
  for (const auto& estimate : filter->GetLagEstimates()) {
    EXPECT_FALSE(estimate.updated);
    EXPECT_FALSE(estimate.reliable);
    EXPECT_EQ(estimate.lag, 0u);
    EXPECT_EQ(estimate.accuracy, 0.f);
  }
}

}  // namespace
}  // namespace webrtcimported
