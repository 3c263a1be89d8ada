/*
 * Tests the gain path from the single decision to the processed samples: the step computeGainDelta
 * chooses, the applier that adds up such steps over frames, and the ramp and level follower on
 * their own. Expected values are worked out by hand from the dB inputs.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/adaptive_gain_applier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/gain_ramp.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/level_follower.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace new_loudnorm {
namespace {

constexpr float kMaxGain = 18.0f;
constexpr float kStep = 0.18f;

TEST(ComputeGainDeltaTest, DesiredGainAndStepLimit) {
  // Where the gain is chosen close to the desired gain D, the delta shows D.
  struct Case {
    const char* what;
    // Levels and gain are in dB here; gain is the one in force before the step.
    float loudness, target, peak, snr, gain;
    bool boost;
    float delta;
  };
  // In the headroom case the target asks for 14 dB, but a peak of -5 leaves 5, so 4.95 moves by
  // 0.05. In the dropped-step case the peak sits at -2 + 2.5 = 0.5 dBFS; a limited step would
  // still leave 0.32, so the full -0.5 is expected.
  const Case cases[] = {
      {"towards +10 dB, step-limited", -26, -16, -20, 15, 0.0f, true, kStep},
      {"D = T - L = 10", -26, -16, -20, 15, 9.95f, true, 0.05f},
      {"noisy: boost limited to 3", -26, -16, -20, 5, 2.95f, true, 0.05f},
      {"peak headroom limits the boost to 5", -30, -16, -5, 15, 4.95f, true, 0.05f},
      {"silence: back towards 0 dB", -70, -16, -20, 15, 6.0f, true, -kStep},
      {"silence: D = 0", -70, -16, -20, 15, 0.1f, true, -0.1f},
      {"loud: D = -14", -2, -16, -1, 15, -13.95f, true, -0.05f},
      {"cut limited to -18", -2, -30, -1, 15, -17.95f, true, -0.05f},
      {"no boost allowed: D = 0", -21, -16, -20, 15, 0.1f, false, -0.1f},
      {"peak would pass 0 dBFS: step dropped", -30, -16, -2, 15, 2.5f, true, -0.5f},
      {"peak lands at 0 dBFS: step kept", -30, -16, -2, 15, 1.9f, true, 0.1f},
  };
  for (const Case& c : cases) {
    // The call's argument order differs from the field order, and swapped floats would still
    // compile.
    EXPECT_NEAR(
        computeGainDelta(c.loudness, c.target, kMaxGain, c.gain, kStep, c.peak, c.snr, c.boost),
        c.delta, 1e-5f)
        << c.what;
  }
}

TEST(AdaptiveGainApplierTest, ReachesTheDesiredGainAtTheStepRateAndRampsTheFrame) {
  AdaptiveGainApplier applier(-16.0f, kMaxGain);
  SignalFeatures features;
  features.loudnessEnvelope = -26.0f;
  features.peakEnvelopeDb = -20.0f;
  features.snr = 15.0f;
  std::vector<float> frame(480, 1.0f);

  applier.apply(features, frame);
  // The first frame ramps from unity towards the new gain.
  EXPECT_EQ(frame.front(), 1.0f);
  // The last sample may lie one ramp step short of the new gain, about 0.021 / 480, well within
  // the tolerance.
  EXPECT_NEAR(frame.back(), dbToGain(kStep), 1e-3f);
  EXPECT_FLOAT_EQ(features.gain, dbToGain(kStep));

  // 55 steps of 0.18 dB and a last one of 0.1 dB reach 10 dB.
  for (int i = 1; i < 55; ++i) {
    // apply() works in place, so without a refill the gains of successive frames would multiply.
    std::fill(frame.begin(), frame.end(), 1.0f);
    applier.apply(features, frame);
  }
  // 55 steps make 9.9 dB. The next call adds the remaining 0.1 and needs no refill, as only
  // gainDb() is checked after it.
  EXPECT_LT(applier.gainDb(), 10.0f - 0.05f);
  applier.apply(features, frame);
  EXPECT_NEAR(applier.gainDb(), 10.0f, 1e-4f);
  for (int i = 0; i < 10; ++i) {
    std::fill(frame.begin(), frame.end(), 1.0f);
    applier.apply(features, frame);
  }
  EXPECT_NEAR(applier.gainDb(), 10.0f, 1e-4f);
  // By now the ramp has settled, so the whole frame carries one gain, about 3.162.
  for (float v : frame) ASSERT_NEAR(v, dbToGain(10.0f), 1e-4f);
}

// Its lines go through the print-log (a host's callback gets them), never
// straight to standard output.
TEST(AdaptiveGainApplierTest, ReportsItsTargetThroughThePrintLog) {
  AdaptiveGainApplier applier(-16.0f, kMaxGain);
  const float target = -14.5f;
  kivotest::PrintLogCapture log;
  testing::internal::CaptureStdout();
  applier.setParameter("target_lufs", &target);
  applier.setParameter("gain", &target);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Asserted rather than expected, because the lines below index into the list.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].level, OSTREL_LOG_DEBUG);
  EXPECT_EQ(log.Lines()[0].text, "AdaptiveGainApplier: Setting target_lufs to -14.5");
  EXPECT_EQ(log.Lines()[1].level, OSTREL_LOG_ERROR);
  EXPECT_EQ(log.Lines()[1].text, "AdaptiveGainApplier: Invalid name for parameter gain");
  // The rejected name was given the same value, so this shows that the valid call took effect.
  EXPECT_EQ(applier.targetLufs(), target);
}

TEST(GainRampTest, LinearFromThePreviousGainThenSteady) {
  GainRamp ramp;
  ramp.setTarget(2.0f);
  std::vector<float> x(4, 1.0f);
  ramp.apply(x);
  // The step is (2 - 1) / 4 = 0.25, so the target itself is first reached at the start of the next
  // frame. These values are exact in binary, which allows comparing with ==.
  EXPECT_EQ(x, (std::vector<float>{1.0f, 1.25f, 1.5f, 1.75f}));
  std::fill(x.begin(), x.end(), 1.0f);
  ramp.apply(x);
  EXPECT_EQ(x, (std::vector<float>(4, 2.0f)));
}

TEST(LevelFollowerTest, CoefficientsAndAttackRelease) {
  LevelFollower slow(48000, 30.0f, 30.0f, -60.0f);
  // 30 ms at 48000 Hz is 1440 samples.
  EXPECT_NEAR(slow.releaseCoef(), std::exp(-1.0 / 1440.0), 1e-6);
  // A 1e-9 ms attack is immediate.
  LevelFollower peak(48000, 1e-9f, 30.0f, -90.0f);
  // The attack spans 4.8e-8 samples, and exp(-1 / 4.8e-8) underflows to exactly 0.
  EXPECT_EQ(peak.attackCoef(), 0.0f);
  EXPECT_EQ(peak.process(-6.0f), -6.0f);
  // Falling (or equal) input follows the release.
  const float c = peak.releaseCoef();
  // With c near 0.9993, one sample moves the level only from -6 to about -6.01.
  EXPECT_FLOAT_EQ(peak.process(-20.0f), (1 - c) * -20.0f + c * -6.0f);
}

}  // namespace
}  // namespace new_loudnorm
}  // namespace ostrel
