/*
 * Exercises the general recursive filter, the first-order filters and the tangent helpers behind
 * cutoff warping. The filters keep state between samples, so the tests feed long constant,
 * alternating or silent runs and look at where the output settles. reset clears that state but
 * must leave the coefficients alone.
 */
#include "music_dsp/dsp/iir_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "music_dsp/dsp/first_order_filter.h"
#include "music_dsp/dsp/frequency_warping.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// This is 2^-23, which filters of order above zero add to their output here; with silent input it
// is all that comes out.
constexpr float kOffset = 1.1920929e-7f;

TEST(IIRFilter, NewFiltersAreIdentityPlusTheDenormalOffset) {
  IIRFilter second(2), none(0), negative(-3);
  // A negative order is taken as 0, and such a filter returns its input exactly, without the
  // offset.
  EXPECT_EQ(negative.getOrder(), 0);
  for (float x : {0.0f, 0.25f, -1.0f, 3.0f}) {
    EXPECT_FLOAT_EQ(second.processSample(x), x + kOffset);
    EXPECT_EQ(none.processSample(x), x);
    EXPECT_EQ(negative.processSample(x), x);
  }
}

TEST(IIRFilter, OnePoleHalvesPerSampleAndResetKeepsCoefficients) {
  IIRFilter filter(2);
  filter.setBCoefficients({1.0f, 0.0f, 0.0f});
  filter.setACoefficients({1.0f, -0.5f, 0.0f});
  // The offset's own steady response is 2 x 2^-23.
  const float steady = 2.0f * kOffset;
  // Feedback is subtracted, so -0.5 gives y = x + 0.5 times the last y: 1, 0.5, 0.25. The offset
  // settles where d = offset + 0.5 d, which is twice the offset. The second pass fails if reset
  // leaves a tail behind or drops the coefficients.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_FLOAT_EQ(filter.processSample(1.0f), 1.0f + kOffset);
    float expected = 1.0f;
    for (int i = 1; i < 20; ++i) {
      expected *= 0.5f;
      ASSERT_NEAR(filter.processSample(0.0f), expected + steady, 1e-6f) << i;
    }
    filter.reset();
  }
}

TEST(IIRFilter, NonFiniteInputDoesNotPoisonTheState) {
  IIRFilter filter(2);
  filter.setBCoefficients({0.5f, 0.3f, 0.1f});
  filter.setACoefficients({1.0f, -0.4f, 0.1f});
  filter.processSample(std::numeric_limits<float>::quiet_NaN());
  filter.processSample(std::numeric_limits<float>::infinity());
  // With an empty history the result is just b0 x 1 = 0.5. Any trace of the NaN or the infinity
  // would come back through the feedback.
  EXPECT_NEAR(filter.processSample(1.0f), 0.5f, 1e-5f);
}

TEST(FirstOrderFilter, QuarterRateCoefficientAndSettling) {
  struct Case {
    FilterType type;
    float settles;
  };
  for (const Case c : {Case{FilterType::LowPass, 1.0f}, Case{FilterType::HighPass, 0.0f},
                       Case{FilterType::AllPass, 1.0f}}) {
    FirstOrderFilter filter(c.type);
    filter.setSampleRate(48000.0);
    filter.setCutoff(12000.0f);
    // At a quarter of the sample rate the warped angle is pi / 4, whose tangent is 1.
    EXPECT_NEAR(filter.getCoefficient(), 1.0f, 1e-6f);
    float y = 0.0f;
    for (int i = 0; i < 200; ++i) y = filter.processSample(1.0f);
    EXPECT_NEAR(y, c.settles, 1e-5f) << static_cast<int>(c.type);
    filter.reset();
    EXPECT_NEAR(filter.getCoefficient(), 1.0f, 1e-6f);
  }
}

TEST(FirstOrderFilter, HighShelfOfGainFour) {
  FirstOrderFilter filter(FilterType::HighShelf);
  filter.setSampleRate(48000.0);
  filter.setCutoff(1000.0f);
  filter.setGain(4.0f);
  EXPECT_FLOAT_EQ(filter.getShelfFactor(), 2.0f);
  float dc = 0.0f;
  for (int i = 0; i < 4000; ++i) dc = filter.processSample(1.0f);
  EXPECT_NEAR(dc, 1.0f, 1e-4f);
  filter.reset();
  float nyquist = 0.0f;
  for (int i = 0; i < 4000; ++i) nyquist = filter.processSample(i % 2 == 0 ? 1.0f : -1.0f);
  // Alternating signs are a tone at the Nyquist frequency, where the shelf's full gain of 4
  // applies while a constant passes at 1. The sign depends on which sample came last, hence the
  // absolute value.
  EXPECT_NEAR(std::fabs(nyquist), 4.0f, 0.01f);
}

// A decaying tail ends in exact zeros instead of circling among the
// denormals, where every sample of silence would take the slow path.
TEST(FirstOrderFilter, DecayingTailEndsInExactZeros) {
  for (FilterType type : {FilterType::LowPass, FilterType::HighShelf, FilterType::AllPass}) {
    FirstOrderFilter filter(type);
    filter.setSampleRate(48000.0);
    filter.setCutoff(50.0f);
    filter.setGain(0.3f);
    filter.processSample(1.0f);
    float y = 1.0f;
    // A 50 Hz low-pass loses about 0.65 % per sample, so 200000 samples are far more than the
    // roughly 16000 that take 1 below the smallest float.
    for (int i = 0; i < 200000; ++i) y = filter.processSample(0.0f);
    EXPECT_EQ(y, 0.0f) << static_cast<int>(type);
  }
}

TEST(FrequencyWarping, FastTangentAndArctangent) {
  struct Case {
    float x;
    float expected;
    float tolerance;
  };
  const Case tangents[] = {{0.0f, 0.0f, 0.0f},
                           {0.78539816f, 1.0f, 3e-6f},
                           {1.0f, 1.557412f, 2e-6f},
                           {-0.5f, -0.5463f, 1e-4f},
                           {-1.0f, 0.0f, 0.0f}};
  for (const auto& c : tangents) EXPECT_NEAR(fastTangent(c.x), c.expected, c.tolerance) << c.x;
  // A huge cutoff's angle overflows to infinity; no octant, no undefined cast.
  for (float x : {INFINITY, -INFINITY, NAN}) EXPECT_EQ(fastTangent(x), 0.0f) << x;
  EXPECT_NEAR(fastArctangent(1.0f), 0.7853982f, 1e-7f);
  EXPECT_NEAR(fastArctangent(-1e6f), -1.5707954f, 1e-7f);
  for (float x = 0.0f; x < 1.5f; x += 0.01f) {
    // The slope of the tangent is 1 + tan^2, so this bound amounts to a fixed angle error of 2e-4.
    // At x = 1.4 the tangent is 5.8 and the bound about 0.007.
    ASSERT_NEAR(fastTangent(x), std::tan(x), 2e-4f * (1.0f + std::tan(x) * std::tan(x))) << x;
  }
}

TEST(FrequencyWarping, ConversionsAndPrewarpRoundTrip) {
  EXPECT_FLOAT_EQ(hzToRadians(1.0f), 6.2831855f);
  EXPECT_FLOAT_EQ(radiansToHz(hzToRadians(440.0f)), 440.0f);
  const float w = hzToRadians(5000.0f);
  for (bool fast : {false, true}) {
    const float warped = prewarp(w, 48000.0, fast);
    // Prewarping is 2 fs tan(w / (2 fs)): 5000 Hz is 31416 rad/s and becomes about 32588. The fast
    // and exact variants must meet the same bound.
    EXPECT_NEAR(warped, 2.0f * 48000.0f * std::tan(w / 96000.0f), 0.5f);
    EXPECT_NEAR(unwarp(warped, 48000.0, fast), w, 0.5f);
  }
  // The result takes the sign of the dividend, so -7 modulo 3 is -1 and not 2.
  EXPECT_FLOAT_EQ(floatModulo(-7.0f, 3.0f), -1.0f);
  EXPECT_FLOAT_EQ(floatModulo(7.5f, 2.0f), 1.5f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
