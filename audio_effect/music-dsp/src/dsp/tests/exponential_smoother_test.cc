#include "music_dsp/dsp/exponential_smoothed_value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(ExponentialSmoothing, CoefficientRule) {
  EXPECT_EQ(smootherCoefficient(0.0f, 48000.0), 0.0f);
  EXPECT_EQ(smootherCoefficientOrZero(10.0f, 48000.0, true), 0.0f);
  EXPECT_FLOAT_EQ(smootherCoefficientOrZero(20.0f, 48000.0, false),
                  std::exp(-1000.0f / (20.0f * 48000.0f)));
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
  EXPECT_TRUE(value.isSmoothing());
  EXPECT_EQ(value.getNextValue(), 0.5f);
  EXPECT_FALSE(value.isSmoothing());

  value.setTargetValue(-2.0f);
  value.skipToTarget();
  EXPECT_EQ(value.getNextValue(), -2.0f);
  EXPECT_FALSE(value.isSmoothing());
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
