/*
 * Converts between hertz and radians per second and maps frequencies through the bilinear
 * transform's tangent curve in both directions. prewarp and unwarp can use either the standard
 * functions or the cheaper rational approximations, which fold the argument into a small interval
 * first.
 */
#include "music_dsp/dsp/frequency_warping.h"

#include <algorithm>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kFourOverPi = 1.2732395f;

// tan(pi u / 4) for u in [0, 1].
float octantTangent(float u) {
  const float u2 = u * u;
  return u * (0.13451612f * u2 - 3.1678302f) / (u2 - 4.033322f);
}

// Approximates the arctangent near zero; fastArctangent keeps u within about ±0.268, the tangent
// of 15 degrees.
float arctangentKernel(float u) {
  const float u2 = u * u;
  return u * (1.6867629f + 0.43784973f * u2) / (1.6867633f + u2);
}

}  // namespace

float floatModulo(float a, float b) { return std::fmod(a, b); }

float hzToRadians(float hz) { return kTwoPi * hz; }

float radiansToHz(float radians) { return radians / kTwoPi; }

// The tangent in prewarp has its pole at half the sample rate, so the cap stays just below: 23520
// Hz at a rate of 48000.
float belowNyquist(float hz, double sampleRate) {
  return std::min(hz, static_cast<float>(0.49 * sampleRate));
}

// Computes 2/T * tan(wT/2). For 12000 Hz at a rate of 48000 the half angle is pi/4, so about 75398
// rad/s becomes 96000; unwarp takes it back.
float prewarp(float radians, double sampleRate, bool fast) {
  const float t = static_cast<float>(1.0 / sampleRate);
  const float k = 2.0f / t;
  const float half = radians * t / 2.0f;
  return k * (fast ? fastTangent(half) : std::tan(half));
}

float unwarp(float radians, double sampleRate, bool fast) {
  const float t = static_cast<float>(1.0 / sampleRate);
  const float k = 2.0f / t;
  const float half = radians * t / 2.0f;
  return k * (fast ? fastArctangent(half) : std::atan(half));
}

float fastTangent(float x) {
  const float a = floatModulo(x, kTwoPi);
  // A non-finite angle has no octant (converting it to int is undefined); it
  // takes the answer of an angle outside the eight octants.
  if (!std::isfinite(a)) return 0.0f;
  // Each octant is mirrored or shifted onto [0, pi/4]. For 1.2 the octant is 1, the argument (pi/2
  // - 1.2) * 4/pi is about 0.472, and the reciprocal of its tangent gives about 2.572.
  const int octant = static_cast<int>(a * kFourOverPi);
  switch (octant) {
    case 0: return octantTangent(a * kFourOverPi);
    case 1: return 1.0f / octantTangent((kHalfPi - a) * kFourOverPi);
    case 2: return -1.0f / octantTangent((a - kHalfPi) * kFourOverPi);
    case 3: return -octantTangent((kPi - a) * kFourOverPi);
    case 4: return octantTangent((a - kPi) * kFourOverPi);
    case 5: return 1.0f / octantTangent((kThreeHalfPi - a) * kFourOverPi);
    case 6: return -1.0f / octantTangent((a - kThreeHalfPi) * kFourOverPi);
    case 7: return -octantTangent((kTwoPi - a) * kFourOverPi);
    default: return 0.0f;
  }
}

// Folds the argument twice: above 1 through pi/2 - atan(1/a), then above tan 15 degrees by
// subtracting 30 degrees. For 2 the kernel sees about -0.060, giving 0.4636 and finally 1.1071.
float fastArctangent(float x) {
  float a = std::fabs(x);
  const bool inverted = a > 1.0f;
  if (inverted) a = 1.0f / a;
  float c;
  if (a > 0.2679492f) {
    c = arctangentKernel((a - 0.57735026f) / (1.0f + 0.57735026f * a)) + 0.5235988f;
  } else {
    c = arctangentKernel(a);
  }
  if (inverted) c = kHalfPi - c;
  return std::copysign(c, x);
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
