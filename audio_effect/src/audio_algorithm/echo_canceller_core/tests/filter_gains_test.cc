// The moving average, the render narrow-band analyzer and the two filter gains.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/main_filter_gain.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/moving_average.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/shadow_filter_gain.h"

namespace webrtcimported {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

Spectrum Filled(float value) {
  Spectrum s;
  s.fill(value);
  return s;
}

// Calls not yet made count as zeros in the window of 4: the first output is a quarter of the
// input, the second a half, and from the fourth on a steady input comes back whole.
TEST(MovingAverageTest, AveragesOverTheLastCalls) {
  MovingAverage average(3, 4);
  const std::array<float, 3> v = {4.f, 8.f, -2.f};
  const float expected[] = {0.25f, 0.5f, 0.75f, 1.f, 1.f};
  for (float fraction : expected) {
    std::array<float, 3> out;
    average.Average(v, out);
    for (size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[k], fraction * v[k]);
  }
  // A window of 1 keeps no history, so the input must come back exactly, without a rounding
  // tolerance.
  MovingAverage one(3, 1);
  std::array<float, 3> out;
  one.Average(v, out);
  EXPECT_EQ(out, v);
}

// Each bin of G is E times the first argument: 0.5 * 3 = 1.5 and 0.5 * -2 = -1. The call right
// after HandleEchoPathChange already gives the full product, while the main gain starts a new wait
// after a delay change.
TEST(ShadowFilterGainTest, GainIsTheErrorWeightedByTheStep) {
  ShadowFilterGain gain(EchoCanceller3Config().filter.shadow_initial, 250);
  FftData E;
  E.re.fill(3.f);
  E.im.fill(-2.f);
  FftData G;
  gain.Compute(Filled(0.f), E, &G);
  EXPECT_EQ(G.re, Filled(0.f));
  EXPECT_EQ(G.im, Filled(0.f));
  gain.HandleEchoPathChange();
  gain.Compute(Filled(0.5f), E, &G);
  EXPECT_EQ(G.re, Filled(1.5f));
  EXPECT_EQ(G.im, Filled(-1.f));
}

// Render history whose spectra and blocks the tests set directly.
struct RenderHistory {
  BlockRing blocks{20, 1};
  SpectrumRing spectra{20};
  FftRing ffts{20};
  AlignedRenderView view{&blocks, &spectra, &ffts};

  // Overwrites the slots at the read positions. Nothing here advances the rings, so repeated
  // updates see the same block until the next call.
  void SetNewest(const Spectrum& X2, float amplitude) {
    spectra.buffer[static_cast<size_t>(spectra.read)] = X2;
    std::fill(blocks.buffer[static_cast<size_t>(blocks.read)][0].begin(),
              blocks.buffer[static_cast<size_t>(blocks.read)][0].end(), amplitude);
  }
};

// One bin stands 60 dB over a flat floor by default (1e6 against 1 in power).
Spectrum Tone(size_t bin, float level = 1e6f, float floor = 1.f) {
  Spectrum X2 = Filled(floor);
  X2[bin] = level;
  return X2;
}

// The two effects start at different counts of tone blocks: bins 18 to 22, two either side of the
// tone, are masked from the 6th update, and excitation counts as poor from the 11th.
TEST(RenderNarrowbandAnalyzerTest, ToneMasksAndThenMeansPoorExcitation) {
  RenderNarrowbandAnalyzer analyzer{EchoCanceller3Config()};
  RenderHistory render;
  render.SetNewest(Tone(20), 50.f);
  for (int block = 1; block <= 12; ++block) {
    analyzer.Update(render.view, 0);
    // Starts from ones in each round, since zeros left by an earlier round would hide a band that
    // is no longer masked.
    Spectrum mask = Filled(1.f);
    analyzer.MaskNarrowBands(&mask);
    for (size_t k = 18; k <= 22; ++k) EXPECT_EQ(mask[k], block >= 6 ? 0.f : 1.f) << block;
    EXPECT_EQ(mask[17], 1.f);
    EXPECT_EQ(mask[23], 1.f);
    EXPECT_EQ(analyzer.PoorSignalExcitation(), block >= 11) << block;
  }
  // A single flat block is enough to end the poor excitation that took 11 tone blocks to build.
  render.SetNewest(Filled(1.f), 50.f);
  analyzer.Update(render.view, 0);
  EXPECT_FALSE(analyzer.PoorSignalExcitation());
  // Amplitudes within +-100 never make a strong peak.
  EXPECT_EQ(analyzer.NarrowPeakBand(), 0);
}

TEST(RenderNarrowbandAnalyzerTest, StrongPeakIsHeldForTheFilterLength) {
  RenderNarrowbandAnalyzer analyzer{EchoCanceller3Config()};
  RenderHistory render;
  render.SetNewest(Tone(30), 1000.f);
  analyzer.Update(render.view, 0);
  EXPECT_EQ(analyzer.NarrowPeakBand(), 30);
  render.SetNewest(Filled(1.f), 1000.f);
  // The amplitude stays at 1000, so only the missing tone can end the hold: nine flat updates
  // still report bin 30 and the tenth reports 0, the value for no peak.
  for (int update = 1; update <= 10; ++update) {
    analyzer.Update(render.view, 0);
    EXPECT_EQ(analyzer.NarrowPeakBand(), update < 10 ? 30 : 0) << update;
  }
  // Bin 0 is never a strong peak.
  render.SetNewest(Tone(0), 1000.f);
  analyzer.Update(render.view, 0);
  EXPECT_EQ(analyzer.NarrowPeakBand(), 0);
}

// A main gain fed a steady, well excited render.
struct GainFixture {
  // The error is nonzero in every bin, so a zero G in the tests means that the gain gave no step.
  GainFixture()
      : filter(9, 9, 250, DetectOptimization()),
        gain(EchoCanceller3Config().filter.main_initial, 250) {
    output.E_main.re.fill(1.f);
    output.E_main.im.fill(1.f);
    output.E2_main.fill(1.f);
    output.E2_shadow.fill(2.f);
  }
  // Each call advances the gain's state, so the tests depend on how many computes came before, not
  // only on X2.
  FftData Compute(const Spectrum& X2) {
    FftData G;
    gain.Compute(X2, analyzer, output, filter, false, &G);
    return G;
  }
  AdaptiveFirFilter filter;
  MainFilterGain gain;
  RenderNarrowbandAnalyzer analyzer{EchoCanceller3Config()};
  SubtractorOutput output;
};

// With a filter of 9 blocks, computes 1 to 9 give zero and the 10th is the first to adapt. Bin 5
// can stand for the others because render and error are flat.
TEST(MainFilterGainTest, StartsAtZeroAndOpensAfterTheFilterLength) {
  GainFixture f;
  const Spectrum X2 = Filled(1e8f);
  FftData G = f.Compute(X2);
  EXPECT_EQ(G.re, Filled(0.f));
  EXPECT_EQ(f.gain.HError(), Filled(2.f));
  for (int compute = 2; compute <= 10; ++compute) {
    G = f.Compute(X2);
    EXPECT_EQ(G.re[5] != 0.f, compute == 10) << compute;
  }
  // Render exactly at the noise gate gets no step.
  Spectrum gated = X2;
  // Power must exceed the gate, not just reach it. Bin 8 keeps 1e8 and shows that the gate acts
  // per bin.
  gated[7] = f.gain.CurrentConfig().noise_gate;
  G = f.Compute(gated);
  EXPECT_EQ(G.re[7], 0.f);
  EXPECT_NE(G.re[8], 0.f);
}

// Over 250 computes the new settings gain 1/250 of the weight per call: the first leaves 249/250
// of the old value, the 249th still 1/250. The 250th must match the target exactly, with no
// rounding left over.
TEST(MainFilterGainTest, SettingsChangesAreBlended) {
  const EchoCanceller3Config config;
  const auto& from = config.filter.main_initial;
  const auto& to = config.filter.main;
  GainFixture f;
  f.gain.SetConfig(to, false);
  f.Compute(Filled(1e8f));
  EXPECT_FLOAT_EQ(f.gain.CurrentConfig().leakage_diverged,
                  from.leakage_diverged * 249.f / 250.f + to.leakage_diverged / 250.f);
  for (int compute = 2; compute < 250; ++compute) f.Compute(Filled(1e8f));
  EXPECT_NE(f.gain.CurrentConfig().leakage_diverged, to.leakage_diverged);
  f.Compute(Filled(1e8f));
  EXPECT_EQ(f.gain.CurrentConfig().leakage_diverged, to.leakage_diverged);
  EXPECT_EQ(f.gain.CurrentConfig().leakage_converged, to.leakage_converged);

  // With no change duration the change applies at the next compute.
  AdaptiveFirFilter filter(9, 9, 0, DetectOptimization());
  MainFilterGain immediate(from, 0);
  immediate.SetConfig(to, false);
  FftData G;
  immediate.Compute(Filled(1e8f), f.analyzer, f.output, filter, false, &G);
  EXPECT_EQ(immediate.CurrentConfig().leakage_diverged, to.leakage_diverged);
}

TEST(MainFilterGainTest, EchoPathChanges) {
  GainFixture f;
  // Twenty computes go past the nine-call wait, so the gain is open and its error estimate has
  // moved before the path changes.
  for (int compute = 0; compute < 20; ++compute) f.Compute(Filled(1e8f));
  const Spectrum h_error = f.gain.HError();
  // A gain change alone leaves everything as it was.
  f.gain.HandleEchoPathChange(
      EchoPathVariability(true, EchoPathVariability::DelayAdjustment::kNone, false));
  EXPECT_NE(f.Compute(Filled(1e8f)).re[5], 0.f);
  // A delay change restarts the error (clamped to the ceiling) and the wait.
  f.gain.HandleEchoPathChange(
      EchoPathVariability(false, EchoPathVariability::DelayAdjustment::kNewDetectedDelay, false));
  EXPECT_EQ(f.Compute(Filled(1e8f)).re[5], 0.f);
  EXPECT_EQ(f.gain.HError(), Filled(2.f));
  // Shows that the estimate had left 2 before the delay change; otherwise finding 2 again would
  // not prove a restart.
  EXPECT_NE(h_error, f.gain.HError());
}

}  // namespace
}  // namespace webrtcimported
