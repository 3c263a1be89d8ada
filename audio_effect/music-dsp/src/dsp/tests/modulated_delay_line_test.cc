/*
 * Covers a delay line whose read position is swept by a sine, and the LFO class with its
 * waveforms, tempo sync and offsets. The delay line tests set the sample rate, delay, depth and
 * rate, then call write once per sample, which moves the sweep on, and look at the delay or the
 * value read. The LFO tests step the oscillator with next, or place it with a phase offset and
 * look at getOutput. Expected values follow from the phase reached.
 */
#include "music_dsp/dsp/modulated_delay_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "music_dsp/dsp/lfo.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(ModulatedDelayLine, SweepsAroundTheCentreDelay) {
  ModulatedDelayLine line(1200);
  line.setSampleRate(48000.0);
  line.setDelayMs(4.0f);
  line.setDepthMs(2.0f);
  line.setRateHz(10.0f);
  float lo = 1e9f, hi = -1e9f;
  // 4800 samples at 48 kHz last 0.1 s, one full cycle at 10 Hz, so both extremes of the sweep are
  // visited.
  for (int i = 0; i < 4800; ++i) {
    const float d = line.modulatedDelaySamples(0.0f);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    line.write(0.0f);
  }
  // The centre is 4 ms * 48 = 192 samples and the depth 2 ms * 48 = 96, which gives 192 - 96 and
  // 192 + 96.
  EXPECT_NEAR(lo, 96.0f, 0.01f);
  EXPECT_NEAR(hi, 288.0f, 0.01f);
  EXPECT_FALSE(line.hasUnderflowed());
}

TEST(ModulatedDelayLine, DepthFollowsTheDelayDown) {
  ModulatedDelayLine line(1200);
  line.setSampleRate(48000.0);
  line.setDelayMs(4.0f);
  line.setDepthMs(9.0f);
  // Depth may not exceed the delay, or the sweep would ask for samples from the future: 9 ms is
  // cut to 4 ms, 192 samples.
  EXPECT_FLOAT_EQ(line.getDepthMs(), 4.0f);
  EXPECT_FLOAT_EQ(line.getDepthSamples(), 192.0f);
  // Lowering the delay must pull the depth already stored down with it, without another setDepthMs
  // call.
  line.setDelayMs(1.0f);
  EXPECT_FLOAT_EQ(line.getDepthMs(), 1.0f);
  EXPECT_FLOAT_EQ(line.getDepthSamples(), 48.0f);
}

TEST(ModulatedDelayLine, FullDepthTouchesZeroAndUsesTheInput) {
  ModulatedDelayLine line(1200);
  line.setSampleRate(1000.0);
  line.setDelayMs(10.0f);
  line.setDepthMs(10.0f);
  line.setRateHz(1.0f);
  // At phase 0.25 the sine is 1: the read delay is 0, the current input.
  for (int i = 0; i < 250; ++i) line.write(-1.0f);
  // 250 writes at 1 kHz and 1 Hz reach phase 0.25. Centre and depth are both 10 samples and the
  // sine is subtracted: 10 - 10 * 1 = 0.
  EXPECT_NEAR(line.modulatedDelaySamples(0.0f), 0.0f, 1e-3f);
  // The line holds nothing but -1, so 0.75 can only come from the input argument.
  EXPECT_NEAR(line.read(0.75f, 0.0f), 0.75f, 1e-3f);
  // A delayed read of the stored values elsewhere in the cycle.
  EXPECT_NEAR(line.read(0.75f, 0.5f), -1.0f, 1e-6f);
}

TEST(ModulatedDelayLine, NonFiniteInputDoesNotStay) {
  ModulatedDelayLine line(64);
  line.setSampleRate(1000.0);
  line.setDelayMs(5.0f);
  line.write(std::nanf(""));
  line.write(INFINITY);
  for (int i = 0; i < 10; ++i) line.write(0.5f);
  EXPECT_FLOAT_EQ(line.read(0.5f, 0.0f), 0.5f);
  // Non-finite settings are ignored: the delay stays at the 5 ms set before, and reads remain
  // finite.
  line.setDelayMs(NAN);
  line.setRateHz(INFINITY);
  EXPECT_FLOAT_EQ(line.getDelayMs(), 5.0f);
  EXPECT_TRUE(std::isfinite(line.read(0.5f, 0.0f)));
}

TEST(LFO, FreeRunningSineStartsAtZero) {
  LFO lfo(2048, WaveformType::Sine);
  lfo.setSampleRate(1000.0);
  lfo.setRateHz(1.0f);
  float value = 0.0f;
  // next returns the value at the current phase before advancing, so call n sees phase (n - 1) /
  // 1000. The quarter cycle, where the sine peaks, therefore comes at call 251, not 250.
  for (int call = 1; call <= 251; ++call) {
    value = lfo.next();
    if (call == 1) {
      EXPECT_FLOAT_EQ(value, 0.0f);
    }
  }
  EXPECT_NEAR(value, 1.0f, 1e-4f);
}

TEST(LFO, TempoSyncSetsRateAndPhase) {
  LFO lfo(2048, WaveformType::Sine);
  lfo.setSampleRate(48000.0);
  lfo.setTempoSync(true);
  lfo.setSyncBeats(4.0);
  // 120 beats per minute are 2 per second, so a 4-beat cycle runs at 0.5 Hz. Positions count from
  // beat 1: (3 - 1) / 4 = 0.5. Position 0 gives -0.25, which wraps to 0.75.
  lfo.setTempoAndPosition(120.0, 3.0);
  EXPECT_FLOAT_EQ(lfo.getRateHz(), 0.5f);
  EXPECT_FLOAT_EQ(lfo.getPhase(), 0.5f);
  lfo.setTempoAndPosition(120.0, 1.0);
  EXPECT_FLOAT_EQ(lfo.getPhase(), 0.0f);
  // Before beat 1 the phase still lies in [0, 1).
  lfo.setTempoAndPosition(120.0, 0.0);
  EXPECT_FLOAT_EQ(lfo.getPhase(), 0.75f);
}

TEST(LFO, PulseWidthShapesTheSquare) {
  struct Case {
    float width, phase, expected;
  };
  // At width 0.25 the high part does not begin at phase 0: 0.1 is low while 0.3 and 0.45 are high.
  const Case cases[] = {{0.5f, 0.1f, 1.0f},   {0.5f, 0.4f, 1.0f},   {0.5f, 0.6f, -1.0f},
                        {0.5f, 0.9f, -1.0f},  {0.25f, 0.1f, -1.0f}, {0.25f, 0.3f, 1.0f},
                        {0.25f, 0.45f, 1.0f}, {0.25f, 0.7f, -1.0f}};
  for (const auto& c : cases) {
    LFO lfo(2048, WaveformType::PWM);
    lfo.setPulseWidth(c.width);
    lfo.setPhaseOffset(c.phase);
    EXPECT_NEAR(lfo.getOutput(), c.expected, 1e-3f) << c.width << " at " << c.phase;
  }
}

TEST(LFO, OffsetsClampAndTablesShapeTheWave) {
  LFO lfo(2048, WaveformType::Sine);
  // An offset above 1 is clamped, not wrapped to 0.5. The sine is 0 at both phases, so only the
  // getter tells the two apart.
  lfo.setPhaseOffset(1.5f);
  EXPECT_FLOAT_EQ(lfo.getPhaseOffset(), 1.0f);
  EXPECT_NEAR(lfo.getOutput(), 0.0f, 1e-6f);
  lfo.setPulseWidth(-2.0f);
  EXPECT_FLOAT_EQ(lfo.getPulseWidth(), 0.0f);
  const std::pair<WaveformType, float> quarter[] = {
      {WaveformType::Sine, 1.0f}, {WaveformType::Sawtooth, 0.5f}, {WaveformType::Triangle, 1.0f}};
  for (const auto& c : quarter) {
    lfo.setWaveform(c.first);
    lfo.setPhaseOffset(0.25f);
    EXPECT_NEAR(lfo.getOutput(), c.second, 1e-3f);
  }
  // Noise keeps the last value.
  lfo.setWaveform(WaveformType::Noise);
  // The held value is the triangle's 1.0 from the last pass of the loop, so the order of the array
  // above matters.
  EXPECT_NEAR(lfo.next(), 1.0f, 1e-3f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
