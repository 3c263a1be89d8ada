// The sample curves that keep the loudness processor's output inside full
// scale.
#pragma once

#include <cmath>

namespace loudness_curves {

// Above 0.9 in magnitude the curve bends exponentially towards 1 without
// reaching it; below it passes the sample unchanged.
inline float softClip(float x) {
  constexpr double kKnee = 0.899999999;
  const double v = x;
  if (v >= kKnee) return static_cast<float>(kKnee + 0.1 * (1.0 - std::exp(-10.0 * (v - kKnee))));
  if (v <= -kKnee) {
    return static_cast<float>(-(kKnee + 0.1 * (1.0 - std::exp(-10.0 * (-v - kKnee)))));
  }
  return x;
}

// The sample held to [-1, 1]; not a number gives 1, as fmax(fmin(x, 1), -1)
// does, in comparisons that vectorise.
inline float clampUnit(float x) {
  const float below = x < 1.0f ? x : 1.0f;
  return below > -1.0f ? below : -1.0f;
}

// The amount of the contrast curve as it is applied: not-a-number and
// negative amounts give the plain sine curve, and amounts are capped at 0.25,
// up to which the curve keeps rising from -1 to 1.
inline float contrastAmount(float contrast) {
  return contrast > 0.0f ? std::fmin(contrast, 0.25f) : 0.0f;
}

// The contrast curve on a gained sample: a sine from -1 to 1 over the full
// scale, whose rise around the middle steepens with the amount. The sample is
// first held to full scale, so the output stays within [-1, 1], keeps the
// sample's sign and never falls as the sample rises. amount must come from
// contrastAmount.
inline float contrastShape(float x, float amount) {
  constexpr float kHalfPi = 1.57079633f;
  const float d = kHalfPi * clampUnit(x);
  return std::sin(d + amount * std::sin(4.0f * d));
}

}  // namespace loudness_curves
