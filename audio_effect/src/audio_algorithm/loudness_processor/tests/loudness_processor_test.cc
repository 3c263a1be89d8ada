/*
 * Tests the loudness effect through its public calls: parameters go in by name, audio goes through
 * a one-bus process call, and the samples are compared with values worked out here. Single samples
 * suffice for the curves, which keep no memory, while the limiter needs long blocks to settle.
 * Several tests rely on the split between what setParameter recomputes, the gain and the limiting
 * decision, and what process reads live, the mode and the contrast.
 */
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using ostrel::Bus;
using ostrel::LoudnessProcessor;

constexpr int kRate = 48000;
const float kNan = std::numeric_limits<float>::quiet_NaN();

// The soft clipper's value for a gained sample above its knee.
float SoftClipAbove(double v) {
  // Computed in double with the clipper's own constants, then narrowed. A gained sample of 1.066
  // lies 0.166 above the knee, and exp(-1.66) is 0.19, so the result is 0.9 + 0.1 * 0.81 = 0.981.
  // Valid only for v at or above the knee.
  return static_cast<float>(0.899999999 + 0.1 * (1.0 - std::exp(-10.0 * (v - 0.899999999))));
}

// Kept apart from Through because the ASSERT macros return from the enclosing function and so need
// one that returns void.
void ProcessMono(LoudnessProcessor& effect, std::vector<float>& x) {
  float* channel = x.data();
  std::vector<Bus> buses{Bus("master", &channel, 1, static_cast<int>(x.size()))};
  ASSERT_EQ(effect.process(buses), static_cast<int>(x.size()));
}

// Sends a one-sample block, so the result depends only on the effect's settings and, where a
// limiter runs, its state.
float Through(LoudnessProcessor& effect, float x) {
  std::vector<float> one{x};
  ProcessMono(effect, one);
  return one[0];
}

TEST(LoudnessProcessor, NameDefaultsAndFactory) {
  auto effect = EffectFactory::instance().create("loudness", kRate, 2);
  ASSERT_NE(effect, nullptr);
  EXPECT_STREQ(effect->getName(), "loudness");
  const struct {
    const char* name;
    float value;
  } defaults[] = {{"clip_mode", 0.0f}, {"adjust_gain", 0.0f},        {"contrast", 0.0f},
                  {"peak", 1.0f},      {"RMSMax", -5.0f},            {"attack_time", 0.0401642f},
                  {"release_time", 0.743039f}};
  for (const auto& d : defaults) {
    EXPECT_FLOAT_EQ(effect->getParameter(d.name).getValue(), d.value) << d.name;
  }
  auto limiter = EffectFactory::instance().create("limiter", kRate, 2);
  ASSERT_NE(limiter, nullptr);
  EXPECT_STREQ(limiter->getName(), "limiter");
}

TEST(LoudnessProcessor, ClipModesOnSingleSamples) {
  const float g1 = std::pow(10.0f, 1.0f / 20.0f);  // 1 dB
  // The expected values follow from the gain factor 1.122. The mode is truncated to an integer, so
  // 2.9 acts as mode 2, and 7 selects no mode at all.
  const struct {
    float mode, gain_db, peak, in, out;
  } cases[] = {
      // Lowering the gain: gain * peak 1.122 > 1 gives gain 1 / peak.
      {1, 1, 1.0f, 0.5f, 0.5f},
      {1, 1, 0.5f, 0.5f, 0.5f * g1},
      // Soft clip above 0.9, plain gain below.
      {2, 1, 1.0f, 0.95f, SoftClipAbove(0.95 * g1)},
      {2, 1, 1.0f, -0.95f, -SoftClipAbove(0.95 * g1)},
      {2, 1, 1.0f, 0.5f, 0.5f * g1},
      {2.9f, 1, 1.0f, 0.95f, SoftClipAbove(0.95 * g1)},
      // Clamp to full scale.
      {4, 1, 1.0f, 0.95f, 1.0f},
      {4, 1, 1.0f, -0.95f, -1.0f},
      {4, 1, 1.0f, 0.5f, 0.5f * g1},
      // No limiting needed: the limiter mode only applies the gain.
      {3, 0, 0.5f, 0.7f, 0.7f},
      // A mode without a curve passes limited audio unchanged and gains the rest.
      {7, 1, 1.0f, 0.95f, 0.95f},
      {7, 1, 0.5f, 0.5f, 0.5f * g1},
  };
  for (const auto& c : cases) {
    // A fresh effect for each case, so no setting carries over from the one before.
    LoudnessProcessor effect(kRate, 1);
    effect.setParameter("clip_mode", c.mode);
    effect.setParameter("adjust_gain", c.gain_db);
    // The order of these calls does not change the result, as each one recomputes the gain from
    // dB. In the second case the gain is first lowered to 1 for the default peak of 1, then
    // returns to 1.122 once the peak is 0.5.
    effect.setParameter("peak", c.peak);
    EXPECT_FLOAT_EQ(Through(effect, c.in), c.out)
        << "mode " << c.mode << " peak " << c.peak << " in " << c.in;
  }
  EXPECT_NEAR(SoftClipAbove(0.95 * g1), 0.981f, 1e-3f);
}

TEST(LoudnessProcessor, LimiterModeSettlesAtTheCeiling) {
  LoudnessProcessor effect(kRate, 2);
  effect.setParameter("clip_mode", 3);
  effect.setParameter("adjust_gain", 1);
  // Two seconds of constant full scale give the default attack of about 0.04 s ample time to
  // settle.
  std::vector<float> left(2 * kRate, 1.0f), right(2 * kRate, -1.0f);
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", channels, 2, 2 * kRate)};
  ASSERT_EQ(effect.process(buses), 2 * kRate);
  // RMSMax -5 dB: the limiter holds full scale at 0.562, which the soft
  // clipper passes.
  EXPECT_NEAR(left.back(), std::pow(10.0f, -5.0f / 20.0f), 1e-3f);
  // The channels carry equal magnitudes with opposite signs, so they must receive the same gain
  // and come out as mirror images.
  EXPECT_FLOAT_EQ(right.back(), -left.back());
}

TEST(LoudnessProcessor, LimiterModeWithDegenerateTimesStaysFinite) {
  // Zero, negative and not-a-number times are the values that could break an envelope computed
  // from them.
  for (float time : {0.0f, -1.0f, kNan}) {
    LoudnessProcessor effect(kRate, 1);
    effect.setParameter("clip_mode", 3);
    effect.setParameter("adjust_gain", 1);
    effect.setParameter("attack_time", time);
    effect.setParameter("release_time", time);
    std::vector<float> x(kRate);
    for (int i = 0; i < kRate; ++i) x[i] = std::sin(0.05f * static_cast<float>(i));
    ProcessMono(effect, x);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }))
        << time;
    // Instant attack: nothing passes the -5 dB ceiling.
    EXPECT_LE(*std::max_element(x.begin(), x.end()), std::pow(10.0f, -5.0f / 20.0f) + 1e-4f);
  }
}

// The contrast curve of mode 0 over a sweep from -2 to 2 in steps of 0.005.
std::vector<float> ContrastSweep(float contrast, float gain_db) {
  LoudnessProcessor effect(kRate, 1);
  effect.setParameter("contrast", contrast);
  effect.setParameter("adjust_gain", gain_db);
  // Index i holds the input (i - 400) * 0.005, so 400 is silence, 450 is 0.25, 500 is 0.5 and 800
  // is 2. The tests below index by this rule. The clip mode keeps its default of 0, the contrast
  // curve.
  std::vector<float> x(801);
  for (int i = 0; i <= 800; ++i) x[i] = 0.005f * static_cast<float>(i - 400);
  ProcessMono(effect, x);
  return x;
}

TEST(LoudnessProcessor, ContrastCurveKeepsSignStaysInFullScaleAndRises) {
  // Covers the rules of contrastAmount as well: 1.0 is capped at 0.25, while -0.3 and not-a-number
  // act as 0.
  for (float contrast : {0.0f, 0.05f, 0.1f, 1.0f, -0.3f, kNan}) {
    for (float gain_db : {0.0f, 6.0f, 20.0f}) {
      const std::vector<float> y = ContrastSweep(contrast, gain_db);
      for (int i = 0; i <= 800; ++i) {
        const float x = 0.005f * static_cast<float>(i - 400);
        ASSERT_LE(std::fabs(y[i]), 1.0f) << contrast << " " << gain_db << " x " << x;
        ASSERT_TRUE(x == 0.0f || std::signbit(y[i]) == std::signbit(x) || y[i] == 0.0f)
            << contrast << " " << gain_db << " x " << x;
        if (i > 0) {
          // Equal neighbours are allowed because the curve is flat past full scale: at 20 dB the
          // factor is 10, so inputs beyond 0.1 already give 1.
          ASSERT_GE(y[i], y[i - 1]) << contrast << " " << gain_db << " x " << x;
        }
        // Index 800 - i holds the negated input, so the outputs must be negated too.
        ASSERT_FLOAT_EQ(y[i], -y[800 - i]) << "odd curve";
      }
      EXPECT_FLOAT_EQ(y[800], 1.0f) << "full scale maps to full scale";
    }
  }
}

TEST(LoudnessProcessor, ContrastCurveFollowsTheGainAndTheAmount) {
  // Input 0.25 at +6 dB is input 0.5 at 0 dB (the gain is applied first).
  const std::vector<float> plain = ContrastSweep(0.05f, 0.0f);
  // 20 * log10(2) is the dB value whose factor is 2, so the comparison needs no rounded 6 dB.
  const std::vector<float> boosted = ContrastSweep(0.05f, 20.0f * std::log10(2.0f));
  EXPECT_NEAR(boosted[450], plain[500], 1e-5f);  // x = 0.25 vs x = 0.5
  // A gain applied after the curve could also raise the output, so the line above pins the exact
  // point and this one shows that the gain matters: about 0.707 against 0.428.
  EXPECT_GT(boosted[450], plain[450] * 1.3f);
  // More contrast lifts the middle of the range.
  const std::vector<float> flat = ContrastSweep(0.0f, 0.0f);
  const std::vector<float> contrasted = ContrastSweep(0.1f, 0.0f);
  // At 0.25 the inner sine is at its top of 1, so the full amount of 0.1 is added to the angle:
  // sin(0.493) = 0.473 against sin(0.393) = 0.383.
  EXPECT_GT(contrasted[450], flat[450] + 0.05f);
  // The plain curve is the quarter sine of the sample.
  EXPECT_NEAR(flat[450], std::sin(1.5707963f * 0.25f), 1e-6f);
}

TEST(LoudnessProcessor, UnknownNameWarnsAndStillReconfigures) {
  kivotest::PrintLogCapture log;
  LoudnessProcessor effect(kRate, 1);
  effect.getParameter("clip_mode") = 2.0f;  // written without reconfiguring
  effect.getParameter("adjust_gain") = 6.0f;
  // process already reads mode 2, but the stored gain and limiting decision date from
  // construction, so the sample takes the plain gain path.
  EXPECT_FLOAT_EQ(Through(effect, 0.5f), 0.5f);  // still the old gain of 1
  // Drops earlier lines, so the check below sees just the warning from the unknown name.
  log.Clear();
  effect.setParameter("volume", 1.0f);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"volume has no matching parameters"});
  // The unknown name still ran the update, which picked up the 6 dB. The input is 0.4 because 0.4
  // * 1.995 = 0.798 stays below the knee, where the gain shows undistorted.
  EXPECT_NEAR(Through(effect, 0.4f), 0.4f * std::pow(10.0f, 6.0f / 20.0f), 1e-6f);
}

TEST(LoudnessProcessor, LimiterModeWrittenWithoutReconfiguringStillClips) {
  LoudnessProcessor effect(kRate, 1);
  effect.setParameter("clip_mode", 2.0f);
  effect.setParameter("adjust_gain", 6.0f);  // limiting, and no limiter built
  // Written past setParameter, so no update builds a limiter, yet limiting stays on from mode 2
  // and process sees mode 3.
  effect.getParameter("clip_mode") = 3.0f;
  const float gained = 0.5f * std::pow(10.0f, 6.0f / 20.0f);
  // The gained sample is 0.998, above the knee, as SoftClipAbove requires.
  EXPECT_FLOAT_EQ(Through(effect, 0.5f), SoftClipAbove(gained));
}

TEST(LoudnessProcessor, NanGainInDbIsTakenAsUnity) {
  for (float mode : {1.0f, 2.0f, 4.0f}) {
    LoudnessProcessor effect(kRate, 1);
    effect.setParameter("clip_mode", mode);
    effect.setParameter("adjust_gain", kNan);
    // With the gain taken as 1 and the default peak of 1, the product does not exceed 1, so each
    // of these modes ends in the plain gain path.
    EXPECT_FLOAT_EQ(Through(effect, 0.5f), 0.5f) << mode;
  }
}

TEST(LoudnessProcessor, RefusesAMissingBus) {
  LoudnessProcessor effect(kRate, 1);
  std::vector<Bus> none;
  // The empty list must be refused before the first bus is touched.
  EXPECT_EQ(effect.process(none), -1);
}

}  // namespace
