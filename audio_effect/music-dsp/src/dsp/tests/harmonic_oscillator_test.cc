/*
 * Drives a sine-summing oscillator through its setters and reads it sample by sample. Frequency
 * and sample rate decide how many partials sound, and the phase carries over from one sample to
 * the next, so the tests also cover what may stop, keep or spoil it.
 */
#include "music_dsp/dsp/harmonic_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// The index is zero-based, one less than the partial's number, and -1 means that nothing sounds.
struct PartialCase {
  double rate;
  float hz;
  int highestIndex;
};

TEST(HarmonicOscillator, SumsOnlyPartialsBelowTwentyKilohertzAndNyquist) {
  // The limit is the lower of 20 kHz and half the rate: 20000 / 440 = 45.45 leaves 45 partials,
  // 8000 / 440 = 18.18 leaves 18. At 10 Hz the table size is what limits the sum.
  const PartialCase cases[] = {
      {48000.0, 440.0f, 44},  // partials 1-45
      {16000.0, 440.0f, 17},  // 1-18
      {48000.0, 10.0f, 1023}, // 1999 capped
      {48000.0, 0.0f, -1},
      {48000.0, 20001.0f, -1},
      {16000.0, 8001.0f, -1},
  };
  for (const auto& c : cases) {
    HarmonicOscillator osc;
    osc.setSampleRate(c.rate);
    osc.setFrequency(c.hz);
    EXPECT_EQ(osc.getHighestPartialIndex(), c.highestIndex) << c.rate << " Hz, f " << c.hz;
  }
}

TEST(HarmonicOscillator, HighestSummedPartialIsTheLastThatSounds) {
  // Every amplitude 1: index 44 (45 × 440 Hz) sounds, index 45 must not.
  HarmonicOscillator all, below;
  for (auto* osc : {&all, &below}) {
    osc->setSampleRate(48000.0);
    osc->setFrequency(440.0f);
  }
  for (int i = 0; i < HarmonicOscillator::kMaxPartials; ++i) all.setPartialAmplitude(i, 1.0f);
  for (int i = 0; i <= 44; ++i) below.setPartialAmplitude(i, 1.0f);
  // Exact equality is fair, as both must add the same 45 terms; a 46th at 20240 Hz would break it.
  for (int n = 0; n < 256; ++n) ASSERT_EQ(all.nextSample(), below.nextSample()) << n;
}

TEST(HarmonicOscillator, OnePartialIsASineAtTheFundamental) {
  HarmonicOscillator osc;
  osc.setSampleRate(48000.0);
  osc.setFrequency(1000.0f);
  osc.setPartialAmplitude(0, 1.0f);
  // The first sample is taken at phase 0, before any advance, and 480 samples cover ten periods of
  // 48.
  for (int n = 0; n < 480; ++n) {
    const double expected = std::sin(2.0 * M_PI * n * 1000.0 / 48000.0);
    ASSERT_NEAR(osc.nextSample(), expected, 2e-4) << n;
  }
  osc.reset();
  EXPECT_EQ(osc.getPhase(), 0.0f);
  EXPECT_NEAR(osc.nextSample(), 0.0, 1e-7);
}

TEST(HarmonicOscillator, SilentCasesKeepThePhaseOrTheAmplitudes) {
  HarmonicOscillator osc;
  osc.setSampleRate(48000.0);
  osc.setFrequency(440.0f);
  osc.setPartialAmplitude(0, 1.0f);
  for (int n = 0; n < 10; ++n) osc.nextSample();
  const float phase = osc.getPhase();

  osc.setFrequency(0.0f);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(osc.nextSample(), 0.0f);
  // Holding the phase lets the tone resume where it stopped.
  EXPECT_EQ(osc.getPhase(), phase);

  // Out-of-range indices are ignored: the output is still the lone sine.
  HarmonicOscillator a, b;
  for (auto* o : {&a, &b}) {
    o->setSampleRate(48000.0);
    o->setFrequency(300.0f);
    o->setPartialAmplitude(0, 0.5f);
  }
  b.setPartialAmplitude(1024, 1.0f);
  b.setPartialAmplitude(-1, 1.0f);
  for (int n = 0; n < 64; ++n) ASSERT_EQ(a.nextSample(), b.nextSample());

  // A non-finite fundamental is silence and leaves the phase usable.
  osc.setFrequency(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(osc.nextSample(), 0.0f);
  osc.setFrequency(440.0f);
  // The phase accumulates, so a NaN that once got into it would stay in each later sample.
  EXPECT_TRUE(std::isfinite(osc.nextSample()));
  EXPECT_TRUE(std::isfinite(osc.getPhase()));
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
