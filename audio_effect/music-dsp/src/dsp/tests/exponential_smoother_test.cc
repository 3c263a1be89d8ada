/*
 * Tests the one-pole smoother and the envelope follower against closed-form values. Each smoothing
 * step keeps a share c of the distance to the target, where c = exp(-1000 / (ms * rate)), so after
 * k steps c^k of it is left. A coefficient of 0 means a jump, and that is also the result of a
 * zero or negative time or a rate that was never set. The smoothing flag clears only on a step
 * that hardly moved, one call after a jump.
 */
#include "music_dsp/dsp/exponential_smoothed_value.h"

#include "music_dsp/dsp/envelope_follower.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(ExponentialSmoothing, CoefficientRule) {
  EXPECT_EQ(smootherCoefficient(0.0f, 48000.0), 0.0f);
  EXPECT_EQ(smootherCoefficientOrZero(10.0f, 48000.0, true), 0.0f);
  // For 20 ms at 48 kHz this is exp(-1 / 960), about 0.99896. Passing true as the last argument
  // gives 0 whatever the time is.
  EXPECT_FLOAT_EQ(smootherCoefficientOrZero(20.0f, 48000.0, false),
                  std::exp(-1000.0f / (20.0f * 48000.0f)));
  // One float epsilon apart still counts as equal; about two epsilons do not.
  EXPECT_TRUE(approximatelyEqual(1.0f, 1.0f + 1.1920929e-7f));
  EXPECT_FALSE(approximatelyEqual(0.0f, 2.5e-7f));
}

TEST(ExponentialSmoothing, ZeroTimeGivesTheTargetOnTheFirstCall) {
  ExponentialSmoothedValue<float, 0> value(0.0f);
  value.setTimeConstantMs(0.0f);
  value.setSampleRate(1000.0);
  value.setTargetValue(1.0f);
  EXPECT_EQ(value.getNextValue(), 1.0f);
}

TEST(ExponentialSmoothing, FollowsTheOnePoleAndEndsOnTheExactTarget) {
  ExponentialSmoothedValue<float, 0> value(0.0f);
  value.setSampleRate(1000.0);  // 50 ms by default
  value.setTargetValue(1.0f);
  // 1 - exp(-1 / 50) = 0.0198, the first step of a 50 ms glide at 1000 Hz.
  EXPECT_NEAR(value.getNextValue(), 0.019801f, 1e-6f);
  const double c = std::exp(-1000.0 / (50.0 * 1000.0));
  for (int k = 2; k <= 100; ++k) {
    ASSERT_NEAR(value.getNextValue(), 1.0 - std::pow(c, k), 1e-5) << "step " << k;
  }
  float previous = value.getCurrentValue();
  int steps = 0;
  while (value.isSmoothing() && steps < 100000) {
    const float next = value.getNextValue();
    if (!value.isSmoothing()) {
      // Smoothing may end only when a step is within one float epsilon. From then on the exact
      // target is returned, so no rounding residue stays behind.
      EXPECT_LE(std::fabs(next - previous), 1.1920929e-7f);
    }
    previous = next;
    ++steps;
  }
  ASSERT_FALSE(value.isSmoothing());
  EXPECT_EQ(value.getNextValue(), 1.0f);
}

TEST(ExponentialSmoothing, UnchangedTargetStopsAtOnceAndSkipJumps) {
  ExponentialSmoothedValue<float, 0> value(0.5f);
  value.setSampleRate(48000.0);
  value.setTargetValue(0.5f);
  // Setting a target starts smoothing even if it equals the current value. The next call sees no
  // movement and ends it.
  EXPECT_TRUE(value.isSmoothing());
  EXPECT_EQ(value.getNextValue(), 0.5f);
  EXPECT_FALSE(value.isSmoothing());

  value.setTargetValue(-2.0f);
  value.skipToTarget();
  EXPECT_EQ(value.getNextValue(), -2.0f);
  EXPECT_FALSE(value.isSmoothing());
}


TEST(ExponentialSmoothing, StepAt48kHzWithTheDefaultTimeConstant) {
  ExponentialSmoothedValue<float, 0> value(0.0f);
  value.setSampleRate(48000.0);
  value.setTargetValue(1.0f);
  EXPECT_NEAR(value.getNextValue(), 1.0 - std::exp(-1.0 / 2400.0), 1e-7);  // about 0.000417
  // Together with the first call this makes 2399 steps, so the check below takes step 2400, which
  // is 50 ms at 48 kHz.
  for (int k = 2; k < 2400; ++k) value.getNextValue();
  // One time constant: 1 - 1/e of the step.
  EXPECT_NEAR(value.getNextValue(), 0.632, 1e-3);
  EXPECT_TRUE(value.isSmoothing());
}

TEST(ExponentialSmoothing, WithoutASampleRateEveryStepLandsOnTheTarget) {
  // Whatever is set before the rate, nothing glides (and nothing grows: a
  // time constant against the unset rate -1 would be exp(20)).
  for (const float ms : {-1.0f, 50.0f, 20.0f, 0.0f}) {
    ExponentialSmoothedValue<float, 0> value(1.0f);
    if (ms >= 0.0f) value.setTimeConstantMs(ms);  // -1: nothing set at all
    value.setTargetValue(0.0f);
    EXPECT_EQ(value.getNextValue(), 0.0f) << ms;
    EXPECT_TRUE(value.isSmoothing()) << ms;  // the value moved by 1 on that call
    // The second call moves by nothing, and that is what clears the flag.
    EXPECT_EQ(value.getNextValue(), 0.0f) << ms;
    EXPECT_FALSE(value.isSmoothing()) << ms;
  }
  // Once a rate arrives the time constant set earlier is in force.
  ExponentialSmoothedValue<float, 0> value(0.0f);
  value.setTimeConstantMs(50.0f);
  value.setSampleRate(48000.0);
  value.setTargetValue(1.0f);
  EXPECT_NEAR(value.getNextValue(), 1.0 - std::exp(-1.0 / 2400.0), 1e-7);
  // A negative time constant would make the filter grow without bound.
  value.setTimeConstantMs(-5.0f);
  value.setTargetValue(2.0f);
  // Used as it stands, -5 ms would give exp(1 / 240), a factor above 1. The value jumps to the
  // target instead.
  EXPECT_EQ(value.getNextValue(), 2.0f);
}

TEST(ExponentialSmoothing, SetCurrentAndTargetJumpsAndEndsTheGlide) {
  ExponentialSmoothedValue<float, 0> value(0.0f);
  value.setSampleRate(48000.0);
  value.setTargetValue(1.0f);
  value.getNextValue();
  // Replaces both ends of a glide already under way, so the old target of 1 must not pull on the
  // value any more.
  value.setCurrentAndTargetValue(-3.0f);
  EXPECT_EQ(value.getNextValue(), -3.0f);
  EXPECT_FALSE(value.isSmoothing());
  EXPECT_EQ(value.getNextValue(), -3.0f);
}

TEST(EnvelopeFollower, RisesWithTheAttackAndFallsWithTheRelease) {
  EnvelopeFollower follower;
  EXPECT_EQ(follower.process(0.7f), 0.7f);  // all zero: passes through
  follower.attackCoefficient = 0.5f;
  follower.releaseCoefficient = 0.9f;
  // Clears the 0.7 left by the first call; otherwise the next result would be 0.85 and not 0.5.
  follower.reset();
  EXPECT_FLOAT_EQ(follower.process(1.0f), 0.5f);
  EXPECT_FLOAT_EQ(follower.process(1.0f), 0.75f);
  // The input is now below the state, so the release coefficient applies: 0.75 * 0.9 = 0.675.
  EXPECT_FLOAT_EQ(follower.process(0.0f), 0.675f);
  EXPECT_FLOAT_EQ(follower.state, 0.675f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
