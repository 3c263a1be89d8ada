#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_analyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtcimported {
namespace {

// Render history whose every block is loud enough to count as active.
struct ActiveRender {
  ActiveRender() {
    for (auto& block : blocks.buffer) std::fill(block[0].begin(), block[0].end(), 200.f);
  }
  BlockRing blocks{20, 1};
  SpectrumRing spectra{20};
  FftRing ffts{20};
  AlignedRenderView view{&blocks, &spectra, &ffts};
};

TEST(FilterAnalyzerTest, ZeroFilterKeepsTheDefaults) {
  FilterAnalyzer analyzer{EchoCanceller3Config()};
  ActiveRender render;
  const std::vector<float> h(576, 0.f);
  for (int update = 0; update < 2000; ++update) analyzer.Update(h, render.view);
  EXPECT_EQ(analyzer.PeakIndex(), 0u);
  EXPECT_EQ(analyzer.DelayBlocks(), 0);
  EXPECT_EQ(analyzer.Gain(), 1.f);
  EXPECT_FALSE(analyzer.Consistent());
  EXPECT_EQ(analyzer.FilterLengthBlocks(), 9);
}

TEST(FilterAnalyzerTest, SingleTapPeakDelayAndConsistency) {
  FilterAnalyzer analyzer{EchoCanceller3Config()};
  ActiveRender render;
  std::vector<float> h(576, 0.f);
  h[200] = 1.f;
  for (int update = 1; update <= 4; ++update) analyzer.Update(h, render.view);
  const auto p = analyzer.GetAdjustedFilter();
  EXPECT_EQ(p[200], 0.7929742f);
  EXPECT_EQ(p[201], -0.3607213f);
  EXPECT_EQ(p[202], -0.47047767f);
  EXPECT_EQ(analyzer.PeakIndex(), 200u);
  EXPECT_EQ(analyzer.DelayBlocks(), 3);
  EXPECT_FLOAT_EQ(analyzer.Gain(), 1.f);

  // The first pass (9 updates) placed its neighbourhood around peak 0 and
  // ends insignificant; the second ends significant at update 18, after
  // which 376 active blocks at delay 3 make the filter consistent.
  int update = 4;
  for (; update < 393; ++update) {
    analyzer.Update(h, render.view);
    ASSERT_FALSE(analyzer.Consistent()) << update + 1;
  }
  analyzer.Update(h, render.view);
  EXPECT_TRUE(analyzer.Consistent());

  // A consistent estimate lets the gain fall to the peak after 1250 blocks.
  for (update = 394; update < 1251; ++update) analyzer.Update(h, render.view);
  EXPECT_FLOAT_EQ(analyzer.Gain(), 0.7929742f);

  // A new delay restarts the count.
  h[200] = 0.f;
  h[400] = 1.f;
  for (int i = 0; i < 30; ++i) analyzer.Update(h, render.view);
  EXPECT_EQ(analyzer.DelayBlocks(), 6);
  EXPECT_FALSE(analyzer.Consistent());
}

TEST(FilterAnalyzerTest, BoundedErlKeepsTheGainAboveOneHundredth) {
  EchoCanceller3Config config;
  config.echo_path_strength.bounded_erl = true;
  FilterAnalyzer analyzer(config);
  ActiveRender render;
  std::vector<float> h(576, 0.f);
  h[100] = 0.001f;
  for (int update = 0; update < 3000; ++update) {
    analyzer.Update(h, render.view);
    ASSERT_GE(analyzer.Gain(), 0.01f);
  }
  // A default gain of 0 stays 0 until the estimate is consistent.
  config.echo_path_strength.bounded_erl = false;
  config.echo_path_strength.default_gain = 0.f;
  FilterAnalyzer zero(config);
  h[100] = 1.f;
  for (int update = 0; update < 1000; ++update) zero.Update(h, render.view);
  EXPECT_EQ(zero.Gain(), 0.f);
  for (int update = 0; update < 300; ++update) zero.Update(h, render.view);
  EXPECT_FLOAT_EQ(zero.Gain(), 0.7929742f);
}

}  // namespace
}  // namespace webrtcimported
