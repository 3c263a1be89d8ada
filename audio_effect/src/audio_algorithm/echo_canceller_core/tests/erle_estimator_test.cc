// The ERLE estimators (subband, filter-section, fullband, and their combiner)
// and the ERL estimator, on synthetic power spectra.
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erle_estimator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/erl_estimator.h"
#include "common_util/testing/allocation_counter.h"

namespace webrtcimported {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

constexpr float kThreshold = 44015068.f;

Spectrum Filled(float value) {
  Spectrum s;
  s.fill(value);
  return s;
}

// Render power well above the update threshold, varying per bin.
Spectrum RenderNoise(std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(4.f, 8.f);
  Spectrum s;
  for (float& v : s) v = dist(rng) * kThreshold;
  return s;
}

Spectrum Scaled(const Spectrum& s, float factor) {
  Spectrum out;
  for (size_t k = 0; k < s.size(); ++k) out[k] = s[k] * factor;
  return out;
}

// Render history for the estimators that read it: rings of the default size.
struct RenderHistory {
  BlockRing blocks{20, 1};
  SpectrumRing spectra{20};
  FftRing ffts{20};
  AlignedRenderView view{&blocks, &spectra, &ffts};
};

TEST(SubbandErleEstimatorTest, StaysAtTheMinimumUntilSixConvergedBlocks) {
  SubbandErleEstimator estimator{EchoCanceller3Config()};
  const Spectrum X2 = Filled(2 * kThreshold), Y2 = Filled(8.f), E2 = Filled(2.f);
  for (int block = 0; block < 5; ++block) estimator.Update(X2, Y2, E2, true, true);
  for (int block = 0; block < 20; ++block) estimator.Update(X2, Y2, E2, false, true);
  for (float erle : estimator.Erle()) EXPECT_EQ(erle, 1.f);
  estimator.Update(X2, Y2, E2, true, true);
  // The sixth converged block forms the ratio 4: one step of 0.05 upwards.
  EXPECT_FLOAT_EQ(estimator.Erle()[10], 1.f + 0.05f * 3.f);
  EXPECT_EQ(estimator.Erle()[0], estimator.Erle()[1]);
  EXPECT_EQ(estimator.Erle()[64], estimator.Erle()[63]);
}

TEST(SubbandErleEstimatorTest, LowRenderEnergyBlocksOnlyFallingRatios) {
  SubbandErleEstimator estimator{EchoCanceller3Config()};
  const Spectrum X2 = Filled(2 * kThreshold), E2 = Filled(1.f);
  for (int block = 0; block < 600; ++block) estimator.Update(X2, Filled(3.f), E2, true, true);
  const float high = estimator.Erle()[5];
  ASSERT_GT(high, 2.9f);
  // Six blocks of a falling ratio, one of them with weak render in bin 5.
  Spectrum weak = X2;
  weak[5] = kThreshold / 2;
  for (int block = 0; block < 6; ++block)
    estimator.Update(block == 2 ? weak : X2, Filled(1.5f), E2, true, true);
  EXPECT_EQ(estimator.Erle()[5], high);
  EXPECT_LT(estimator.Erle()[6], high);
  // A rising ratio still moves the weak bin by the rising step.
  for (int block = 0; block < 6; ++block)
    estimator.Update(block == 2 ? weak : X2, Filled(3.5f), E2, true, true);
  EXPECT_FLOAT_EQ(estimator.Erle()[5], high + 0.05f * (3.5f - high));
}

TEST(SubbandErleEstimatorTest, EstimatesStayWithinTheirBands) {
  SubbandErleEstimator estimator{EchoCanceller3Config()};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> ratio(0.01f, 100.f);
  for (int block = 0; block < 3000; ++block) {
    Spectrum Y2;
    for (float& v : Y2) v = ratio(rng);
    estimator.Update(RenderNoise(rng), Y2, Filled(1.f), block % 7 != 0, block < 1500);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      ASSERT_GE(estimator.Erle()[k], 1.f);
      ASSERT_LE(estimator.Erle()[k], k < 32 ? 4.f : 1.5f) << k;
    }
  }
}

TEST(SubbandErleEstimatorTest, OnlyOnsetDetectionDecaysTheEstimate) {
  for (bool onset_detection : {false, true}) {
    SCOPED_TRACE(onset_detection);
    SubbandErleEstimator estimator{EchoCanceller3Config()};
    const Spectrum X2 = Filled(2 * kThreshold);
    for (int block = 0; block < 600; ++block)
      estimator.Update(X2, Filled(4.f), Filled(1.f), true, onset_detection);
    const Spectrum before = estimator.Erle();
    const Spectrum onsets = estimator.ErleOnsets();
    // Render goes quiet: no more updates, only the decay if enabled.
    for (int block = 0; block < 400; ++block)
      estimator.Update(X2, Filled(4.f), Filled(1.f), false, onset_detection);
    if (onset_detection) {
      EXPECT_LT(estimator.Erle()[10], before[10]);
      EXPECT_EQ(estimator.Erle()[10], std::max(onsets[10], estimator.Erle()[10]));
    } else {
      EXPECT_EQ(estimator.Erle(), before);
      EXPECT_EQ(estimator.ErleOnsets(), Filled(1.f));
    }
  }
}

TEST(FilterSectionErleEstimatorTest, SectionLayout) {
  EXPECT_EQ(FilterSectionErleEstimator::SectionSizes(9, 4), (std::vector<size_t>{2, 2, 2, 3}));
  EXPECT_EQ(FilterSectionErleEstimator::SectionSizes(20, 3), (std::vector<size_t>{2, 4, 14}));
  EchoCanceller3Config config;
  config.erle.num_sections = 4;
  config.delay.delay_headroom_samples = 0;
  EXPECT_EQ(FilterSectionErleEstimator(config).SectionBoundaries(),
            (std::vector<size_t>{0, 2, 4, 6, 9}));
  config.erle.num_sections = 1;
  config.delay.delay_headroom_samples = 128;
  EXPECT_EQ(FilterSectionErleEstimator(config).SectionBoundaries(), (std::vector<size_t>{0, 9}));

  const auto map = FilterSectionErleEstimator(config).BandToSubband();
  const std::array<size_t, 7> kFirstBins = {0, 8, 16, 24, 32, 48, 65};
  for (size_t s = 0; s < 6; ++s) {
    for (size_t k = kFirstBins[s]; k < kFirstBins[s + 1]; ++k) ASSERT_EQ(map[k], s) << k;
  }
}

// The largest headroom the configuration allows, with several sections: each
// section keeps at least one block instead of the filter length wrapping.
TEST(FilterSectionErleEstimatorTest, HeadroomLeavesEverySectionABlock) {
  EchoCanceller3Config config;
  config.delay.delay_headroom_samples = 5000;
  for (size_t sections : {2u, 5u, 9u}) {
    config.erle.num_sections = sections;
    const FilterSectionErleEstimator estimator(config);
    const std::vector<size_t>& bounds = estimator.SectionBoundaries();
    ASSERT_EQ(bounds.size(), sections + 1);
    EXPECT_EQ(bounds.back(), 9u);
    for (size_t s = 0; s < sections; ++s)
      EXPECT_LT(bounds[s], bounds[s + 1]) << sections << " " << s;
  }
}

TEST(FilterSectionErleEstimatorTest, CorrectionFollowsWhereTheEchoSits) {
  EchoCanceller3Config config;
  config.erle.num_sections = 4;
  config.delay.delay_headroom_samples = 0;
  FilterSectionErleEstimator estimator(config);
  RenderHistory history;
  for (auto& spectrum : history.spectra.buffer) spectrum = Filled(2 * kThreshold);
  std::vector<Spectrum> H2(9, Filled(0.f));

  // All-zero echo: no active sections; bin 64 keeps the minimum.
  const Spectrum average = Filled(3.f);
  estimator.Update(history.view, H2, Filled(2 * kThreshold), Filled(3.f), Filled(1.f), average,
                   true);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) EXPECT_EQ(estimator.ActiveSections()[k], 0u);
  EXPECT_EQ(estimator.Erle()[64], 1.f);
  EXPECT_EQ(estimator.Erle()[10], 3.f);

  // Echo in the last section only; its ERLE is higher than the average.
  H2[8] = Filled(1.f);
  for (int update = 1; update < 50; ++update) {
    estimator.Update(history.view, H2, Filled(2 * kThreshold), Filled(3.f), Filled(1.f), average,
                     true);
  }
  EXPECT_EQ(estimator.ActiveSections()[10], 3u);
  EXPECT_EQ(estimator.CorrectionFactor(3, 1), 1.f);  // 50 updates: not yet
  estimator.Update(history.view, H2, Filled(2 * kThreshold), Filled(3.f), Filled(1.f), average,
                   true);
  EXPECT_NE(estimator.CorrectionFactor(3, 1), 1.f);

  // A ratio that differs for this class moves the factor away from 1.
  for (int update = 0; update < 200; ++update) {
    estimator.Update(history.view, H2, Filled(2 * kThreshold), Filled(2.f), Filled(1.f), average,
                     true);
  }
  EXPECT_NE(estimator.CorrectionFactor(3, 1), 1.f);
  for (size_t k = 0; k < kFftLengthBy2; ++k) {
    ASSERT_GE(estimator.Erle()[k], 1.f);
    ASSERT_LE(estimator.Erle()[k], k < 32 ? 4.f : 1.5f);
  }
}

TEST(FilterSectionErleEstimatorTest, OneSectionGivesTheClampedAverage) {
  FilterSectionErleEstimator estimator{EchoCanceller3Config()};
  RenderHistory history;
  std::vector<Spectrum> H2(9, Filled(1.f));
  Spectrum average;
  for (size_t k = 0; k < average.size(); ++k) average[k] = 0.1f * static_cast<float>(k);
  for (int update = 0; update < 100; ++update) {
    estimator.Update(history.view, H2, Filled(2 * kThreshold), Filled(5.f), Filled(1.f), average,
                     true);
  }
  for (size_t k = 0; k < kFftLengthBy2; ++k) {
    EXPECT_FLOAT_EQ(estimator.Erle()[k], std::min(std::max(average[k], 1.f), k < 32 ? 4.f : 1.5f))
        << k;
  }
}

TEST(FullbandErleEstimatorTest, HoldRiseAndDecay) {
  FullbandErleEstimator estimator(1.f, 4.f);
  const float floor = FastApproxLog2f(1.001f);
  const float ceiling = FastApproxLog2f(4.001f);
  EXPECT_NEAR(floor, 0.0583f, 1e-3f);
  EXPECT_NEAR(ceiling, 2.058f, 1e-3f);
  EXPECT_EQ(estimator.FullbandErleLog2(), floor);
  EXPECT_EQ(estimator.GetInstLinearQualityEstimate(), -1.f);

  const Spectrum X2 = Filled(2 * kThreshold), E2 = Filled(1.f), Y2 = Filled(16.f);
  // Weak render or a diverged filter never qualifies.
  for (int block = 0; block < 10; ++block) estimator.Update(Filled(kThreshold / 2), Y2, E2, true);
  for (int block = 0; block < 10; ++block) estimator.Update(X2, Y2, E2, false);
  EXPECT_EQ(estimator.GetInstLinearQualityEstimate(), -1.f);
  for (int block = 0; block < 5; ++block) estimator.Update(X2, Y2, E2, true);
  EXPECT_EQ(estimator.GetInstLinearQualityEstimate(), -1.f);
  estimator.Update(X2, Y2, E2, true);
  EXPECT_EQ(estimator.GetInstLinearQualityEstimate(), 0.f);
  const float instantaneous = FastApproxLog2f(16.001f);
  EXPECT_NEAR(instantaneous, 4.057f, 1e-3f);
  EXPECT_FLOAT_EQ(estimator.FullbandErleLog2(), floor + 0.1f * (instantaneous - floor));
  for (int block = 0; block < 600; ++block) estimator.Update(X2, Y2, E2, true);
  EXPECT_FLOAT_EQ(estimator.FullbandErleLog2(), ceiling);

  // The hundredth block from the last update, counting that one, starts the
  // fall of 0.044 per block and clears the instantaneous value.
  for (int block = 0; block < 98; ++block) estimator.Update(X2, Y2, E2, false);
  EXPECT_FLOAT_EQ(estimator.FullbandErleLog2(), ceiling);
  EXPECT_GE(estimator.GetInstLinearQualityEstimate(), 0.f);
  estimator.Update(X2, Y2, E2, false);
  EXPECT_FLOAT_EQ(estimator.FullbandErleLog2(), ceiling - 0.044f);
  EXPECT_EQ(estimator.GetInstLinearQualityEstimate(), -1.f);
  estimator.Update(X2, Y2, E2, false);
  EXPECT_FLOAT_EQ(estimator.FullbandErleLog2(), ceiling - 0.088f);
}

TEST(ErlEstimatorTest, StartUpThresholdHoldAndFloor) {
  ErlEstimator estimator(500);
  const Spectrum X2 = Filled(2 * kThreshold);
  for (int block = 0; block < 499; ++block) estimator.Update(true, X2, Filled(kThreshold));
  EXPECT_EQ(estimator.Erl(), Filled(1000.f));
  EXPECT_EQ(estimator.ErlTimeDomain(), 1000.f);

  // Block 500 updates; a bin at exactly the threshold does not.
  Spectrum at = X2;
  at[7] = kThreshold;
  estimator.Update(true, at, Filled(kThreshold));
  EXPECT_FLOAT_EQ(estimator.Erl()[3], 1000.f + 0.1f * (0.5f - 1000.f));
  EXPECT_EQ(estimator.Erl()[7], 1000.f);
  // Lowered far below the ceiling, the value then holds for 998 more blocks
  // and doubles at the 999th.
  for (int block = 0; block < 60; ++block) estimator.Update(true, X2, Filled(kThreshold));
  const float held = estimator.Erl()[3];
  ASSERT_LT(held, 10.f);
  for (int block = 1; block <= 998; ++block) estimator.Update(true, Filled(0.f), Filled(0.f));
  EXPECT_EQ(estimator.Erl()[3], held);
  estimator.Update(true, Filled(0.f), Filled(0.f));
  EXPECT_EQ(estimator.Erl()[3], 2.f * held);

  ErlEstimator floor(1);
  for (int block = 0; block < 200; ++block) floor.Update(true, X2, Filled(0.f));
  EXPECT_EQ(floor.Erl()[20], 0.01f);
  EXPECT_EQ(floor.ErlTimeDomain(), 0.01f);
}

// Render white noise, Y2 = X2 / 4 and E2 = Y2 / k with a converged filter:
// the ERL reads 0.25 and the ERLE min(k, ceiling).
TEST(ErleEstimatorTest, KnownAnswersOnSyntheticSpectra) {
  for (float k : {2.f, 3.f, 8.f}) {
    SCOPED_TRACE(k);
    EchoCanceller3Config config;
    ErleEstimator erle(500, config);
    ErlEstimator erl(500);
    RenderHistory history;
    const std::vector<Spectrum> H2(9, Filled(1.f));
    std::mt19937 rng(11);
    for (int block = 0; block < 2000; ++block) {
      const Spectrum X2 = RenderNoise(rng);
      const Spectrum Y2 = Scaled(X2, 0.25f);
      erl.Update(true, X2, Y2);
      erle.Update(history.view, H2, X2, Y2, Scaled(Y2, 1.f / k), true, true);
    }
    for (size_t bin = 1; bin < kFftLengthBy2; ++bin) {
      ASSERT_NEAR(erl.Erl()[bin], 0.25f, 0.0025f) << bin;
      ASSERT_NEAR(erle.Erle()[bin], std::min(k, bin < 32 ? 4.f : 1.5f), 0.01f * k) << bin;
    }
    EXPECT_NEAR(erl.ErlTimeDomain(), 0.25f, 0.0025f);
    // The fast logarithm is off by -0.029 to +0.057 in log2, -0.09 to
    // +0.18 dB (high at powers of two, low near 1.44 times one).
    const float erle_db = Log2TodB(erle.FullbandErleLog2());
    EXPECT_GT(erle_db, 10.f * std::log10(std::min(k, 4.f)) - 0.09f);
    EXPECT_LT(erle_db, 10.f * std::log10(std::min(k, 4.f)) + 0.18f);
  }
}

TEST(ErleEstimatorTest, SignalDependentPathAndAllocations) {
  EchoCanceller3Config config;
  config.erle.num_sections = 3;
  ErleEstimator erle(1, config);
  RenderHistory history;
  const std::vector<Spectrum> H2(9, Filled(1.f));
  std::mt19937 rng(5);
  const Spectrum X2 = RenderNoise(rng);
  erle.Update(history.view, H2, X2, Scaled(X2, 0.25f), Scaled(X2, 0.125f), true, true);
  kivo_test::AllocationCounter counter;
  for (int block = 0; block < 300; ++block) {
    erle.Update(history.view, H2, X2, Scaled(X2, 0.25f), Scaled(X2, 0.125f), true, true);
  }
  EXPECT_EQ(counter.count(), 0u);
  for (size_t bin = 1; bin < 32; ++bin) EXPECT_GT(erle.Erle()[bin], 1.5f);
  erle.Reset(true);
  EXPECT_EQ(erle.Erle(), Filled(1.f));
}

}  // namespace
}  // namespace webrtcimported
