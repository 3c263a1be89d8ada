/*
 * Checks the plain loudness core against the effect built on the same curves, then its own
 * layouts, limiter state and gain rules, and finally the peak meter. The core tests feed generated
 * tones or constant levels through one or two cores and compare whole outputs exactly where both
 * paths should do the same arithmetic. Where the limiter has to settle, they allow a small
 * tolerance instead.
 */
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/peak_meter.h"

namespace {

constexpr int kRate = 48000;
// The ceiling of -5 dB is about 0.562, well below the soft clipper's knee at 0.9, so a settled
// limiter output passes the clipper unchanged.
constexpr float kCeilingDb = -5.0f, kAttack = 0.002f, kRelease = 0.3f;

std::vector<float> Tone(float amplitude, float step, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(step * static_cast<float>(i));
  return x;
}

TEST(LoudnessCore, EveryModeMatchesTheEffectOneModeHigher) {
  const size_t n = 4800;
  for (int mode = LoudnessCore::kContrast; mode <= LoudnessCore::kClamp; ++mode) {
    // At 1.5 dB the factor is 1.189: peak 1 gives 1.189 and limits, peak 0.5 gives 0.594 and does
    // not, so each mode runs on both sides of the decision.
    for (float peak : {1.0f, 0.5f}) {
      const std::vector<float> left = Tone(0.95f, 0.03f, n), right = Tone(0.6f, 0.07f, n);
      LoudnessCore core(kRate, 2, mode, 1.5f, 0.05f, peak, kCeilingDb, kAttack, kRelease);
      std::vector<float> core_left(n), core_right(n);
      const float* in[] = {left.data(), right.data()};
      float* out[] = {core_left.data(), core_right.data()};
      core.processPlanar(in, out, n);

      ostrel::LoudnessProcessor effect(kRate, 2);
      effect.setParameter("adjust_gain", 1.5f);
      effect.setParameter("contrast", 0.05f);
      effect.setParameter("peak", peak);
      effect.setParameter("RMSMax", kCeilingDb);
      effect.setParameter("attack_time", kAttack);
      effect.setParameter("release_time", kRelease);
      // Each setParameter reconfigures the effect. With the mode set last, the limiter of mode 3
      // is built once, with the gain, ceiling and times already in place.
      effect.setParameter("clip_mode", static_cast<float>(mode + 1));
      // The effect works in place, so it gets copies and the tones stay as they were.
      std::vector<float> effect_left = left, effect_right = right;
      float* channels[] = {effect_left.data(), effect_right.data()};
      std::vector<ostrel::Bus> buses{ostrel::Bus("master", channels, 2, static_cast<int>(n))};
      ASSERT_EQ(effect.process(buses), static_cast<int>(n));

      // Exact equality, not a tolerance: both sides must do the same float operations in the same
      // order.
      EXPECT_EQ(core_left, effect_left) << "mode " << mode << " peak " << peak;
      EXPECT_EQ(core_right, effect_right) << "mode " << mode << " peak " << peak;
    }
  }
}

TEST(LoudnessCore, InterleavedMatchesPlanarOutsideTheLimiter) {
  const size_t n = 1000;
  for (int mode : {LoudnessCore::kContrast, LoudnessCore::kLowerGain, LoudnessCore::kSoftClip,
                   LoudnessCore::kClamp}) {
    const std::vector<float> left = Tone(0.95f, 0.03f, n), right = Tone(0.6f, 0.07f, n);
    std::vector<float> mixed;
    for (size_t i = 0; i < n; ++i) mixed.insert(mixed.end(), {left[i], right[i]});
    // Peak 1 with 1.5 dB makes the soft clip and clamp modes take their limiting curves rather
    // than the plain gain.
    LoudnessCore planar(kRate, 2, mode, 1.5f, 0.05f, 1.0f, kCeilingDb, kAttack, kRelease);
    LoudnessCore interleaved(kRate, 2, mode, 1.5f, 0.05f, 1.0f, kCeilingDb, kAttack, kRelease);
    std::vector<float> out_left(n), out_right(n);
    const float* in[] = {left.data(), right.data()};
    float* out[] = {out_left.data(), out_right.data()};
    planar.processPlanar(in, out, n);
    // Input and output are the same vector, which also covers processing in place.
    interleaved.processInterleaved(mixed, mixed);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(mixed[2 * i], out_left[i]) << "mode " << mode << " frame " << i;
      ASSERT_EQ(mixed[2 * i + 1], out_right[i]) << "mode " << mode << " frame " << i;
    }
  }
}

TEST(LoudnessCore, LimitingInAModeWithoutACurveCopiesTheInput) {
  // Mode 9 matches no constant, and 3 dB (1.413) on peak 1 sets limiting, which leads to the
  // default branch of shape().
  LoudnessCore core(kRate, 1, 9, 3.0f, 0.0f, 1.0f, kCeilingDb, kAttack, kRelease);
  ASSERT_TRUE(core.limiting());
  const std::vector<float> in = Tone(0.9f, 0.1f, 64);
  // The filler 123 lies outside the input's range, so a sample left unwritten would show in the
  // comparison.
  std::vector<float> out(64, 123.0f);
  core.processInterleaved(in, out);
  EXPECT_EQ(out, in);
}

TEST(LoudnessCore, GainChangesReachTheLimiterWithoutRestartingIt) {
  // Settle the limiter on full scale, then raise the gain: the envelope goes
  // on, so the output stays at the ceiling instead of jumping.
  LoudnessCore core(kRate, 1, LoudnessCore::kLimit, 1.0f, 0.0f, 1.0f, kCeilingDb, kAttack,
                    kRelease);
  // One second of full scale is far longer than the 2 ms attack, so the last sample shows the
  // settled level.
  std::vector<float> x(kRate, 1.0f);
  core.processInterleaved(x, x);
  const float ceiling = std::pow(10.0f, kCeilingDb / 20.0f);
  EXPECT_NEAR(x.back(), ceiling, 1e-3f);
  core.setGainDb(2.0f);
  std::vector<float> next(16, 1.0f);
  core.processInterleaved(next, next);
  EXPECT_NEAR(next[0], ceiling, 1e-3f);
  // Lowering the gain below full scale ends the limiting: plain gain.
  core.setGainDb(-6.0f);
  // -6 dB is a factor of 0.501, which times peak 1 stays under 1, so the limiter is bypassed.
  EXPECT_FALSE(core.limiting());
  std::vector<float> quiet{0.5f};
  core.processInterleaved(quiet, quiet);
  EXPECT_FLOAT_EQ(quiet[0], 0.5f * std::pow(10.0f, -6.0f / 20.0f));
}

TEST(LoudnessCore, LowerGainModeHoldsTheExpectedPeakAtFullScale) {
  LoudnessCore core(kRate, 1, LoudnessCore::kLowerGain, 6.0f, 0.0f, 0.8f, kCeilingDb, kAttack,
                    kRelease);
  EXPECT_FALSE(core.limiting());
  // 6 dB on peak 0.8 would reach 1.596, so the gain drops to 1 / 0.8 = 1.25, which puts that peak
  // exactly at 1.
  EXPECT_FLOAT_EQ(core.gain(), 1.0f / 0.8f);
}

TEST(PeakMeter, KeepsTheLargestMagnitudeAcrossCalls) {
  PeakMeter meter(2);
  const std::vector<float> first{0.1f, -0.7f, 0.3f, 0.2f, 0.9f};  // last value is no frame
  EXPECT_FLOAT_EQ(meter.processInterleaved(first), 0.7f);
  const std::vector<float> left{0.2f, -0.8f}, right{0.1f, 0.0f};
  const float* channels[] = {left.data(), right.data()};
  EXPECT_FLOAT_EQ(meter.processPlanar(channels, 2), 0.8f);
  const std::vector<float> quiet{0.01f, 0.01f};
  // A quieter block must not pull the maximum down: it stays at the 0.8 from the planar call.
  EXPECT_FLOAT_EQ(meter.processInterleaved(quiet), 0.8f);
}

}  // namespace
