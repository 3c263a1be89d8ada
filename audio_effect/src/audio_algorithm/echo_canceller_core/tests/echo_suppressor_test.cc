// The stages after the linear subtraction: residual echo estimate, comfort
// noise, suppression gain and suppression filter, on chosen blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/comfort_noise_generator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/residual_echo_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_gain.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_state_rig.h"

namespace webrtcimported {
namespace {

using testing_rig::Block;
using testing_rig::ConstantBlock;
using testing_rig::EchoStateRig;
using testing_rig::Spectrum;

Spectrum Filled(float v) {
  Spectrum s;
  s.fill(v);
  return s;
}

// A tone at the centre of bin k of the 16 kHz band.
Block ToneBlock(size_t num_bands, size_t bin, size_t block_index, float amplitude) {
  Block block = ConstantBlock(num_bands, 0.f);
  for (size_t n = 0; n < kBlockSize; ++n) {
    const double t = static_cast<double>(block_index * kBlockSize + n);
    block[0][n] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * bin * t / kFftLength));
  }
  return block;
}

// ---- Suppression gain ----

struct GainRig {
  explicit GainRig(size_t num_bands = 1,
                   const EchoCanceller3Config& config = EchoCanceller3Config())
      : rig(num_bands, config), analyzer(config), gain(config, DetectOptimization(), 16000) {}

  // One block: the render is buffered, then the gains are computed.
  void Step(const Block& render, const Spectrum& nearend, const Spectrum& echo,
            const Spectrum& residual, const Spectrum& noise, bool saturated = false) {
    AlignedRenderView& view = rig.Step(render, saturated);
    analyzer.Update(view, rig.state.DirectPathFilterDelay());
    gain.GetGain(nearend, echo, residual, noise, analyzer, rig.state, view.Block(0), &high, &G);
  }

  EchoStateRig rig;
  RenderNarrowbandAnalyzer analyzer;
  SuppressionGain gain;
  float high = -1.f;
  Spectrum G{};
};

TEST(SuppressionGainTest, EnforcedTransparencyPassesEverythingAndMovesNothing) {
  for (bool empty_higher_bands : {false, true}) {
    SCOPED_TRACE(empty_higher_bands);
    EchoCanceller3Config config;
    config.suppressor.enforce_transparent = true;
    config.suppressor.enforce_empty_higher_bands = empty_higher_bands;
    GainRig g(3, config);
    // Near end far above the echo and the noise: the detector would trigger.
    for (int block = 0; block < 20; ++block) {
      g.Step(ConstantBlock(3, 1000.f), Filled(1e6f), Filled(1e7f), Filled(0.f), Filled(1.f));
      ASSERT_EQ(g.G, Filled(1.f));
      ASSERT_EQ(g.high, empty_higher_bands ? 0.f : 1.f);
    }
    EXPECT_FALSE(g.gain.IsDominantNearend());
  }
}

TEST(SuppressionGainTest, EmptyHigherBandsAloneZeroesOnlyTheUpperGain) {
  EchoCanceller3Config config;
  config.suppressor.enforce_empty_higher_bands = true;
  GainRig g(3, config);
  g.Step(ConstantBlock(3, 0.f), Filled(1e6f), Filled(0.f), Filled(0.f), Filled(1.f));
  EXPECT_EQ(g.high, 0.f);
  EXPECT_EQ(g.G, Filled(1.f));
}

TEST(SuppressionGainTest, UpperBandsGainCases) {
  // Render in the lowest band only (no howling), no echo, no near end.
  GainRig one_band(1);
  one_band.Step(ConstantBlock(1, 0.f), Filled(0.f), Filled(1e9f), Filled(1e9f), Filled(1.f));
  EXPECT_EQ(one_band.high, 1.f);

  for (size_t bin : {55u, 56u}) {
    SCOPED_TRACE(bin);
    GainRig g(3);
    g.Step(ToneBlock(3, bin, 0, 8000.f), Filled(0.f), Filled(0.f), Filled(0.f), Filled(1.f));
    g.Step(ToneBlock(3, bin, 1, 8000.f), Filled(0.f), Filled(0.f), Filled(0.f), Filled(1.f));
    ASSERT_EQ(g.analyzer.NarrowPeakBand(), static_cast<int>(bin));
    if (bin == 56) {
      EXPECT_EQ(g.high, 0.001f);
    } else {
      // Upper bands silent and no echo: the smallest gain above 4 kHz.
      EXPECT_EQ(g.high, *std::min_element(g.G.begin() + 32, g.G.end()));
      EXPECT_NE(g.high, 0.001f);
    }
  }

  // A saturated echo: a full-scale render block on a saturated capture.
  GainRig saturated(3);
  saturated.Step(ConstantBlock(3, 32000.f), Filled(0.f), Filled(0.f), Filled(0.f), Filled(1.f),
                 true);
  ASSERT_TRUE(saturated.rig.state.SaturatedEcho());
  EXPECT_LE(saturated.high, 0.001f);

  // Upper bands carrying more render than the lowest: the anti-howling gain.
  GainRig howling(3);
  Block render = ConstantBlock(3, 0.f);
  std::fill(render[0].begin(), render[0].end(), 10.f);
  std::fill(render[1].begin(), render[1].end(), 1000.f);
  howling.Step(render, Filled(0.f), Filled(0.f), Filled(0.f), Filled(1.f));
  EXPECT_NEAR(howling.high, 0.01f * std::sqrt(6400.f / 64e6f), 1e-7f);
}

TEST(SuppressionGainTest, GainLimitsFromBlockToBlock) {
  GainRig g(1);
  // First block: no echo, so the minimum gain is 1 and the maximum gain is
  // min(max(1 * 2, 0.00001), 1) = 1.
  g.Step(ConstantBlock(1, 0.f), Filled(1e4f), Filled(0.f), Filled(0.f), Filled(1.f));
  EXPECT_EQ(g.G, Filled(1.f));

  // Strong echo, no near end: deep suppression.
  g.Step(ConstantBlock(1, 0.f), Filled(0.f), Filled(1e8f), Filled(1e8f), Filled(1.f));
  const Spectrum suppressed = g.G;
  EXPECT_LT(suppressed[40], 0.01f);

  // The echo gone: a power gain at most doubles per block.
  g.Step(ConstantBlock(1, 0.f), Filled(1e4f), Filled(0.f), Filled(0.f), Filled(1.f));
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    ASSERT_LE(g.G[k] * g.G[k], 2.f * suppressed[k] * suppressed[k] * 1.0001f + 1e-5f) << k;
  }
}

// The vector gains and the plain ones are the same floats, over blocks of
// random spectra that take every branch (transparent, suppressed, held by
// the limits, near-end state or not).
TEST(SuppressionGainTest, VectorGainsEqualThePlainGains) {
  const EchoCanceller3Config config;
  EchoStateRig rig(1, config);
  RenderNarrowbandAnalyzer analyzer(config);
  SuppressionGain vector_gain(config, kAec3OptimizationSse2, 16000);
  SuppressionGain plain_gain(config, kAec3OptimizationNone, 16000);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> level(0.f, 8.f);
  auto random_spectrum = [&] {
    Spectrum s;
    for (float& v : s) v = std::pow(10.f, level(rng));
    return s;
  };
  for (int block = 0; block < 200; ++block) {
    AlignedRenderView& view = rig.Step(ConstantBlock(1, 100.f), false);
    analyzer.Update(view, rig.state.DirectPathFilterDelay());
    const Spectrum nearend = random_spectrum(), echo = random_spectrum();
    const Spectrum residual = random_spectrum(), noise = random_spectrum();
    Spectrum g_vector, g_plain;
    float high_vector, high_plain;
    vector_gain.GetGain(nearend, echo, residual, noise, analyzer, rig.state, view.Block(0),
                        &high_vector, &g_vector);
    plain_gain.GetGain(nearend, echo, residual, noise, analyzer, rig.state, view.Block(0),
                       &high_plain, &g_plain);
    ASSERT_EQ(g_vector, g_plain) << block;
    ASSERT_EQ(high_vector, high_plain) << block;
  }
}

TEST(SuppressionGainTest, UpperBinsKeepNoMoreThanTheMidBinsMinimum) {
  GainRig g(1);
  // Loud echo in bins 20-28 (minimum gain 64 / 6400 = 0.01); quiet echo
  // above (minimum gain 1 on its own), no near end, no noise.
  Spectrum residual = Filled(0.f);
  for (size_t k = 20; k < 29; ++k) residual[k] = 6400.f;
  for (size_t k = 29; k < kFftLengthBy2Plus1; ++k) residual[k] = 100.f;
  g.Step(ConstantBlock(1, 0.f), Filled(0.f), residual, residual, Filled(0.f));
  for (size_t k = 29; k < kFftLengthBy2Plus1; ++k) {
    ASSERT_LE(g.G[k] * g.G[k], 0.01f * 1.0001f) << k;
  }
  EXPECT_NEAR(g.G[40] * g.G[40], 0.01f, 1e-4f);
}

TEST(SuppressionGainTest, DominantNearendTriggersAtTwelveAndHolds48Blocks) {
  GainRig g(1);
  const Spectrum nearend = Filled(1e6f);
  for (int block = 1; block <= 12; ++block) {
    g.Step(ConstantBlock(1, 0.f), nearend, Filled(0.f), Filled(0.f), Filled(1.f));
    ASSERT_EQ(g.gain.IsDominantNearend(), block == 12) << block;
  }
  // The trigger test failing (silence) but no exit: the state holds.
  for (int block = 1; block <= 49; ++block) {
    g.Step(ConstantBlock(1, 0.f), Filled(0.f), Filled(0.f), Filled(0.f), Filled(1.f));
    ASSERT_EQ(g.gain.IsDominantNearend(), block <= 48) << block;
  }
}

// ---- Suppression filter ----

struct Analysis {
  // The echo remover's windowed spectrum of the lowest band.
  FftData Next(const std::vector<float>& block) {
    FftData X;
    fft.PaddedFft(block, old, Aec3Fft::Window::kSqrtHanning, &X);
    std::copy(block.begin(), block.end(), old.begin());
    return X;
  }
  Aec3Fft fft;
  std::array<float, kBlockSize> old{};
};

Block RandomBlock(std::mt19937& rng, size_t num_bands) {
  std::uniform_real_distribution<float> d(-20000.f, 20000.f);
  Block b = ConstantBlock(num_bands, 0.f);
  for (auto& band : b) {
    for (float& v : band) v = d(rng);
  }
  return b;
}

TEST(SuppressionFilterTest, UnityGainsGiveEveryBandBackOneBlockLate) {
  for (int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    const size_t num_bands = NumBandsForRate(rate);
    SuppressionFilter filter(DetectOptimization(), rate);
    Analysis analysis;
    std::mt19937 rng(3);
    FftData noise;
    noise.Clear();
    Block previous = ConstantBlock(num_bands, 0.f);
    for (int i = 0; i < 20; ++i) {
      const Block input = RandomBlock(rng, num_bands);
      Block block = input;
      const FftData E = analysis.Next(block[0]);
      filter.ApplyGain(noise, noise, Filled(1.f), 1.f, E, &block);
      for (size_t b = 0; b < num_bands; ++b) {
        for (size_t n = 0; n < kBlockSize; ++n) {
          ASSERT_NEAR(block[b][n], previous[b][n], 0.05f) << i << " " << b << " " << n;
        }
      }
      previous = input;
    }
  }
}

TEST(SuppressionFilterTest, ZeroGainsFadeOutThePreviousTail) {
  SuppressionFilter filter(DetectOptimization(), 16000);
  Analysis analysis;
  std::mt19937 rng(5);
  FftData noise;
  noise.Clear();
  const Block input = RandomBlock(rng, 1);
  Block block = input;
  filter.ApplyGain(noise, noise, Filled(1.f), 1.f, analysis.Next(block[0]), &block);
  // The stored tail is the last block under the second half of the window
  // (64 times, undone by the normalisation); zero gains leave it windowed once more.
  Block zero = RandomBlock(rng, 1);
  filter.ApplyGain(noise, noise, Filled(0.f), 1.f, analysis.Next(zero[0]), &zero);
  for (size_t n = 0; n < kBlockSize; ++n) {
    const double w = std::sin(M_PI * static_cast<double>(kBlockSize + n) / kFftLength);
    ASSERT_NEAR(zero[0][n], input[0][n] * w * w, 0.05) << n;
  }
  Block after = RandomBlock(rng, 1);
  filter.ApplyGain(noise, noise, Filled(0.f), 1.f, analysis.Next(after[0]), &after);
  for (float v : after[0]) ASSERT_EQ(v, 0.f);
}

TEST(SuppressionFilterTest, UpperBandsAreLimitedAndDelayed) {
  SuppressionFilter filter(DetectOptimization(), 32000);
  Analysis analysis;
  FftData noise;
  noise.Clear();
  Block block = ConstantBlock(2, 0.f);
  block[1][7] = 40000.f;
  block[1][8] = -40000.f;
  filter.ApplyGain(noise, noise, Filled(1.f), 1.f, analysis.Next(block[0]), &block);
  for (float v : block[1]) ASSERT_EQ(v, 0.f);
  Block next = ConstantBlock(2, 0.f);
  filter.ApplyGain(noise, noise, Filled(1.f), 1.f, analysis.Next(next[0]), &next);
  EXPECT_EQ(next[1][7], 32767.f);
  EXPECT_EQ(next[1][8], -32768.f);
}

// What the gains take, comfort noise gives back: with zero gains every band
// carries the noise at the power that a capture of that spectrum has at
// unity gains; at unity gains no noise is added.
TEST(SuppressionFilterTest, ComfortNoiseFillsWhatTheGainsTake) {
  SuppressionFilter filled(DetectOptimization(), 48000);
  SuppressionFilter transparent(DetectOptimization(), 48000);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> phase(0.f, 6.2831853f);
  const auto random_phase = [&](float magnitude) {
    FftData x;
    x.Clear();
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      const float p = phase(rng);
      x.re[k] = magnitude * std::cos(p);
      x.im[k] = magnitude * std::sin(p);
    }
    return x;
  };
  double filled_power[3] = {0, 0, 0}, transparent_power[3] = {0, 0, 0};
  for (int i = 0; i < 400; ++i) {
    const FftData noise = random_phase(640.f);
    Block block = ConstantBlock(3, 0.f);
    filled.ApplyGain(noise, noise, Filled(0.f), 0.f, random_phase(640.f), &block);
    Block unity = ConstantBlock(3, 0.f);
    transparent.ApplyGain(noise, noise, Filled(1.f), 1.f, random_phase(640.f), &unity);
    if (i < 2) continue;
    for (size_t b = 0; b < 3; ++b) {
      for (size_t n = 0; n < kBlockSize; ++n) {
        filled_power[b] += block[b][n] * block[b][n];
        transparent_power[b] += unity[b][n] * unity[b][n];
      }
    }
  }
  ASSERT_GT(transparent_power[0], 0.0);
  for (size_t b = 0; b < 3; ++b) {
    EXPECT_NEAR(10.0 * std::log10(filled_power[b] / transparent_power[0]), 0.0, 1.0)
        << "band " << b;
  }
  EXPECT_EQ(transparent_power[1], 0.0);
  EXPECT_EQ(transparent_power[2], 0.0);
}

// ---- Residual echo ----

TEST(ResidualEchoTest, RenderNoiseFloorFallsAtOnceHoldsThenRises) {
  EchoStateRig rig(1);
  ResidualEchoPowerEstimator estimator(rig.config);
  Spectrum R2;
  // A quiet render block pulls the floor below its starting value at once.
  AlignedRenderView& quiet = rig.Step(ToneBlock(1, 10, 0, 30.f));
  estimator.Estimate(rig.state, quiet, Spectrum{}, Spectrum{}, &R2);
  const float fallen = estimator.RenderNoiseFloor()[10];
  EXPECT_EQ(fallen, quiet.Spectrum(0)[10]);
  ASSERT_LT(fallen, 1638400.f);
  // Louder render: held for 50 blocks, then back to the minimum floor and
  // up by 10 % a block from there.
  float expected = fallen;
  for (int block = 1; block <= 53; ++block) {
    AlignedRenderView& loud = rig.Step(ToneBlock(1, 10, block, 20000.f));
    estimator.Estimate(rig.state, loud, Spectrum{}, Spectrum{}, &R2);
    if (block > 50) expected = std::max(expected * 1.1f, 1638400.f);
    ASSERT_NEAR(estimator.RenderNoiseFloor()[10], expected, expected * 1e-5f) << block;
  }
  EXPECT_NEAR(expected, 1638400.f * 1.21f, 1.f);
}

TEST(ResidualEchoTest, SaturatedEchoGivesTheCaptureSpectrum) {
  // Non-linear branch: no usable linear estimate yet.
  {
    EchoStateRig rig(1);
    ResidualEchoPowerEstimator estimator(rig.config);
    AlignedRenderView& view = rig.Step(ConstantBlock(1, 32000.f), true);
    ASSERT_TRUE(rig.state.SaturatedEcho());
    ASSERT_FALSE(rig.state.UsableLinearEstimate());
    Spectrum R2;
    const Spectrum Y2 = Filled(5e9f);
    estimator.Estimate(rig.state, view, Filled(1.f), Y2, &R2);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) ASSERT_GE(R2[k], Y2[k]) << k;
  }
  // Linear branch: an external delay, 0.4 s of active render and a main
  // filter that removes most of the capture make the linear estimate usable;
  // the reverb model gets only a decay of 0, so R2 is Y2 itself.
  {
    EchoCanceller3Config config;
    config.echo_path_strength.default_len = 0.f;
    EchoStateRig rig(1, config);
    rig.output.y2 = 1e8f;
    rig.output.e2_main = 1e5f;
    ResidualEchoPowerEstimator estimator(config);
    std::mt19937 rng(1);
    const DelayEstimateRecord external(DelayEstimateRecord::Quality::kConverged, 5);
    for (int block = 0; block < 110; ++block) rig.Step(RandomBlock(rng, 1), false, external);
    ASSERT_TRUE(rig.state.UsableLinearEstimate());
    Spectrum R2;
    const Spectrum Y2 = Filled(5e9f);
    // Unsaturated: the linear estimate over the ERLE (at least erle.min = 1).
    estimator.Estimate(rig.state, rig.Step(RandomBlock(rng, 1), false, external), Filled(1.f), Y2,
                       &R2);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) ASSERT_LE(R2[k], 1.f) << k;
    // A loud linear echo estimate on a saturated capture saturates the echo.
    rig.output.s_main_max_abs = 30000.f;
    AlignedRenderView& view = rig.Step(RandomBlock(rng, 1), true, external);
    ASSERT_TRUE(rig.state.UsableLinearEstimate());
    ASSERT_TRUE(rig.state.SaturatedEcho());
    estimator.Estimate(rig.state, view, Filled(1.f), Y2, &R2);
    EXPECT_EQ(R2, Y2);
  }
}

TEST(ResidualEchoTest, TransparentModeUsesASmallGainAndNoReverb) {
  EchoStateRig rig(1);
  ResidualEchoPowerEstimator estimator(rig.config);
  std::mt19937 rng(2);
  Spectrum R2;
  // Six seconds of strong render and no convergence make the state
  // transparent.
  for (int block = 0; block <= 1501 && !rig.state.TransparentMode(); ++block) {
    estimator.Estimate(rig.state, rig.Step(RandomBlock(rng, 1)), Spectrum{}, Spectrum{}, &R2);
  }
  ASSERT_TRUE(rig.state.TransparentMode());
  AlignedRenderView& view = rig.Step(ConstantBlock(1, 20000.f));
  estimator.Estimate(rig.state, view, Spectrum{}, Spectrum{}, &R2);
  // Render power at and around the delay, less ten times the floor, times
  // 0.01 squared; nothing else.
  const int delay = rig.state.DirectPathFilterDelay();
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float x2 = 0.f;
    for (int d = std::max(0, delay - 1); d <= delay + 1; ++d)
      x2 = std::max(x2, view.Spectrum(d)[k]);
    if (x2 < 27509.42f) x2 = std::max(0.f, x2 - 0.3f * (27509.42f - x2));
    x2 = std::max(0.f, x2 - 10.f * estimator.RenderNoiseFloor()[k]);
    ASSERT_NEAR(R2[k], x2 * 1e-4f, std::max(1.f, x2 * 1e-6f)) << k;
  }
}

// ---- Comfort noise ----

TEST(ComfortNoiseTest, FirstCallMagnitudesAndFullyWrittenBins) {
  struct Case {
    bool saturated;
    float noise_power;
  };
  for (const Case& c : {Case{false, 1000.f}, Case{true, 17.1267f}}) {
    SCOPED_TRACE(c.saturated);
    EchoStateRig rig(1);
    rig.state.UpdateCaptureSaturation(c.saturated);
    ComfortNoiseGenerator cng(DetectOptimization());
    FftData lower, upper;
    for (FftData* x : {&lower, &upper}) {
      x->re.fill(NAN);
      x->im.fill(NAN);
    }
    cng.Compute(rig.state, Filled(1e8f), Filled(0.f), 1e8f, &lower, &upper);
    const float magnitude = std::sqrt(2.f) * std::sqrt(c.noise_power);
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      ASSERT_NEAR(std::hypot(lower.re[k], lower.im[k]), magnitude, magnitude * 1e-5f) << k;
      ASSERT_NEAR(std::hypot(upper.re[k], upper.im[k]), magnitude, magnitude * 1e-5f) << k;
    }
    for (FftData* x : {&lower, &upper}) {
      for (size_t k : {size_t{0}, kFftLengthBy2}) {
        EXPECT_EQ(x->re[k], 0.f);
        EXPECT_EQ(x->im[k], 0.f);
      }
    }
    EXPECT_NEAR(cng.NoiseSpectrum()[20], c.noise_power, c.noise_power * 1e-5f);
  }
}

TEST(ComfortNoiseTest, TwoGeneratorsGiveIdenticalNoise) {
  EchoStateRig rig(1);
  ComfortNoiseGenerator a(DetectOptimization());
  ComfortNoiseGenerator b(kAec3OptimizationNone);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(0.f, 1e7f);
  for (int block = 0; block < 100; ++block) {
    Spectrum Y2;
    for (float& v : Y2) v = d(rng);
    FftData la, ua, lb, ub;
    a.Compute(rig.state, Y2, Filled(0.f), Y2[7], &la, &ua);
    b.Compute(rig.state, Y2, Filled(0.f), Y2[7], &lb, &ub);
    ASSERT_EQ(la.re, lb.re);
    ASSERT_EQ(la.im, lb.im);
    ASSERT_EQ(ua.re, ub.re);
    ASSERT_EQ(ua.im, ub.im);
  }
  // The estimates track a steady capture once the start-up blocks are past,
  // the upper bands' noise its own level (here 6 dB below the lowest band's).
  ComfortNoiseGenerator steady(DetectOptimization());
  FftData l, u;
  for (int block = 0; block < 1100; ++block) {
    steady.Compute(rig.state, Filled(5e4f), Filled(0.f), 1.25e4f, &l, &u);
  }
  EXPECT_NEAR(steady.NoiseSpectrum()[30], 5e4f, 5e4f * 0.05f);
  const float upper_magnitude = std::sqrt(2.f * 1.25e4f);
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    ASSERT_NEAR(std::hypot(u.re[k], u.im[k]), upper_magnitude, upper_magnitude * 0.03f) << k;
  }
}

// A noise far louder than the estimate's start value (1e6 per bin) is
// reached within seconds once the render pauses: 1e8 per bin, with the
// spread of a noise's power from block to block. Not when the residual echo
// estimate explains the capture, nor from a tail that keeps dying away.
TEST(ComfortNoiseTest, ReachesALoudNoiseInRenderPausesButNotAnEchoOrATail) {
  struct Case {
    const char* what;
    float echo;         // residual echo estimate, per bin
    float fall;         // per block, 1 for a steady noise
    bool loud_reached;  // within 2 dB of 1e8, else still below 1e7
  };
  for (const Case& c : {Case{"noise", 0.f, 1.f, true}, Case{"echo", 1e8f, 1.f, false},
                        Case{"tail", 0.f, 0.97f, false}}) {
    SCOPED_TRACE(c.what);
    EchoStateRig rig(1);
    ComfortNoiseGenerator cng(DetectOptimization());
    std::mt19937 rng(6);
    std::exponential_distribution<float> spread(1.f);
    FftData lower, upper;
    float level = 1e8f;
    for (int block = 0; block < 1250; ++block) {
      // The tail starts anew every 100 blocks (a word's end).
      level = block % 100 == 0 ? 1e8f : level * c.fall;
      Spectrum Y2;
      for (float& v : Y2) v = level * spread(rng);
      cng.Compute(rig.state, Y2, Filled(c.echo), Y2[7], &lower, &upper);
    }
    const float estimate = cng.NoiseSpectrum()[20];
    if (c.loud_reached) {
      EXPECT_NEAR(10.f * std::log10(estimate / 1e8f), 0.f, 2.f);
    } else {
      EXPECT_LT(estimate, 1e7f);
    }
  }
}

}  // namespace
}  // namespace webrtcimported
