/*
 * Checks the frame layout NoiseSuppressionImpl derives from a host rate, the passing of tuning to
 * its bands, and in-place processing. The constructor fixes the layout, but the suppressor is null
 * until createSuppressor runs, which lets the resampling and band-splitting chain be measured
 * alone. RunInPlace feeds that chain one input frame at a time, with the same span as source and
 * destination.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression_impl.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"

namespace ostrel {
namespace {

TEST(NoiseSuppressionImpl, LayoutFollowsTheHostRate) {
  struct Case {
    int rate;
    int nativeRate;
    size_t inputFrame, nativeFrame, bands, bandFrame;
    bool resample;
  };
  // Frames last 10 ms, rounded down to whole samples: 11025 Hz gives 110 in, resampled to 160 at
  // 16000 Hz, and 22050 Hz gives 220 in, resampled to 320 and split into two bands of 160.
  const Case cases[] = {
      {8000, 8000, 80, 80, 1, 80, false},       {6000, 8000, 60, 80, 1, 80, true},
      {16000, 16000, 160, 160, 1, 160, false},  {11025, 16000, 110, 160, 1, 160, true},
      {22050, 32000, 220, 320, 2, 160, true},   {32000, 32000, 320, 320, 2, 160, false},
      {44100, 48000, 441, 480, 3, 160, true},   {48000, 48000, 480, 480, 3, 160, false},
      {96000, 48000, 960, 480, 3, 160, true},
  };
  for (const Case& c : cases) {
    NoiseSuppressionImpl p(c.rate);
    EXPECT_EQ(p.nativeRate(), c.nativeRate) << c.rate;
    EXPECT_EQ(p.inputFrame(), c.inputFrame) << c.rate;
    EXPECT_EQ(p.outputFrame(), c.inputFrame) << c.rate;
    EXPECT_EQ(p.nativeFrame(), c.nativeFrame) << c.rate;
    EXPECT_EQ(p.numBands(), c.bands) << c.rate;
    EXPECT_EQ(p.bandFrame(), c.bandFrame) << c.rate;
    EXPECT_EQ(p.resamples(), c.resample) << c.rate;
    EXPECT_EQ(p.splits(), c.bands > 1) << c.rate;
    EXPECT_EQ(p.suppressor(), nullptr);
    p.createSuppressor();
    ASSERT_NE(p.suppressor(), nullptr);
    // The band carries the full native rate, not its own share: at 48000 Hz each band frame holds
    // 160 samples, yet sampleRate reads 48000.
    EXPECT_EQ(p.suppressor()->bands[0].sampleRate, static_cast<uint32_t>(c.nativeRate));
  }
}

TEST(NoiseSuppressionImpl, TuningSetsModeThreeOnEveryBand) {
  NoiseSuppressionImpl p(48000);
  NsTuning tuning;
  tuning.noiseSuppressDb = -30;
  p.applyTuning(tuning);  // no suppressor yet: nothing to tune
  p.createSuppressor();
  // Mode 0 here shows that the earlier applyTuning was not kept for later, so tuning has to be
  // applied again once the suppressor exists.
  for (const NsCore& band : p.suppressor()->bands) EXPECT_EQ(band.mode, 0);
  p.applyTuning(tuning);
  for (const NsCore& band : p.suppressor()->bands) {
    EXPECT_EQ(band.mode, 3);
    EXPECT_EQ(band.tuning.noiseSuppressDb, -30);
  }
}

// Processes x frame by frame in place.
void RunInPlace(NoiseSuppressionImpl& p, std::vector<float>& x) {
  const size_t frame = p.inputFrame();
  // A tail shorter than a frame stays unprocessed: 22050 samples in frames of 220 leave 50. The
  // frame must not be zero, or pos would stop advancing.
  for (size_t pos = 0; pos + frame <= x.size(); pos += frame) {
    const kivocore::span<float> f(x.data() + pos, frame);
    p.process(f, f);
  }
}

TEST(NoiseSuppressionImpl, WithoutASuppressorTheChainOnlyDelays) {
  // Resampling, scaling and band splitting alone keep a tone's level; the
  // three-band bank reconstructs only approximately (-0.36 dB at 440 Hz).
  for (int rate : {16000, 22050, 44100, 48000}) {
    const double tolerance = rate > 32000 ? 0.5 : 0.1;
    NoiseSuppressionImpl p(rate);
    std::vector<float> x(rate);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(2 * ns_test::kPi * 440.0 * i / rate);
    std::vector<float> y = x;
    RunInPlace(p, y);
    // Only the second half is compared, which keeps the chain's start-up and delay out of the
    // level.
    const double ratio = ns_test::Db(ns_test::Energy(y, rate / 2, x.size()) /
                                     ns_test::Energy(x, rate / 2, x.size()));
    EXPECT_NEAR(ratio, 0.0, tolerance) << rate;
  }
}

TEST(NoiseSuppressionImpl, ATinyRateGivesAProcessorThatDoesNothing) {
  // A hundredth of 50 Hz is half a sample, which rounds down to an empty frame.
  NoiseSuppressionImpl p(50);
  EXPECT_EQ(p.inputFrame(), 0u);
  p.createSuppressor();
  std::vector<float> x(10, 0.5f);
  p.process(x, x);
  for (float v : x) EXPECT_EQ(v, 0.5f);
}

}  // namespace
}  // namespace ostrel
