/*
 * Changes the sample rate by writing input into a ring and reading it at fractional positions that
 * advance by 1 / ratio per output. getNextSample derives the slot pair and fraction from the read
 * position, and the interpolators use them to gather their taps. The caller has to supply enough
 * input for the reads, which requiredInputCount works out beforehand.
 */
#include "music_dsp/dsp/interpolating_resampler.h"

#include <cmath>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kFractionEpsilon = 1.1920929e-7f;
constexpr float kFractionOne = 0.99999988f;
constexpr double kPiFloat = 3.1415927410125732;
// This is pi / 16, so the Lanczos window sin(d) / d reaches zero 16 samples from the read point.
constexpr double kLanczosScale = 0.19634954631328583;
constexpr float kInversePi = 0.31830987f;

// (-1)^(N - i) / (i! (N - i)!) for the degree-N kernel.
template <int N>
struct LagrangeWeights {
  std::array<float, N + 1> w{};
  LagrangeWeights() {
    for (int i = 0; i <= N; ++i) {
      double denominator = 1.0;
      for (int k = 2; k <= i; ++k) denominator *= k;
      for (int k = 2; k <= N - i; ++k) denominator *= k;
      w[static_cast<std::size_t>(i)] =
          static_cast<float>(((N - i) % 2 == 0 ? 1.0 : -1.0) / denominator);
    }
  }
};

// Built at load, so the audio thread never meets a first-use guard.
const LagrangeWeights<4> kWeights4;
const LagrangeWeights<16> kWeights16;
const LagrangeWeights<24> kWeights24;

template <int N>
float lagrange(const std::array<float, N + 1>& p, double f, const LagrangeWeights<N>& weights) {
  // A fraction within rounding of 0 or 1 returns the tap itself.
  if (f < kFractionEpsilon) return p[N / 2];
  if (f > kFractionOne) return p[N / 2 + 1];
  // The read point lies between the centre tap and the next one. For N = 4 and f = 0.5, t is 2.5
  // and the centre tap weighs 0.25 * 3.75 * 0.75 = 0.703.
  const auto t = static_cast<float>(N / 2 + f);
  std::array<float, N + 1> q, r;
  q[0] = 1.0f;
  // q[i] is the product of t - j over the taps before i, and r[i] the same over those after it.
  // Together they give each Lagrange numerator without a division or a nested loop.
  for (int i = 1; i <= N; ++i) q[i] = q[i - 1] * (t - static_cast<float>(i - 1));
  r[N] = 1.0f;
  for (int i = 1; i <= N; ++i) r[N - i] = r[N - i + 1] * (t - static_cast<float>(N - i + 1));
  float sum = 0.0f;
  for (int i = 0; i <= N; ++i) sum += weights.w[i] * q[i] * r[i] * p[i];
  return sum;
}

}  // namespace

InterpolatingResampler::InterpolatingResampler(double ratio_, int interpolationMode_)
    : ratio(ratio_),
      step(1.0 / ratio_),
      nextReadPosition(-step),
      interpolationMode(interpolationMode_) {
  reset();
}

void InterpolatingResampler::reset() {
  // The first push then lands in slot 0, where reading starts. Ratio and mode are kept.
  writeIndex = -1;
  nextReadPosition = -step;
  readPosition = 0.0;
  ring.fill(0.0f);
}

// The read position stays where it is, so a ratio change does not jump within the signal.
void InterpolatingResampler::setRatio(double r) {
  ratio = r;
  step = 1.0 / r;
}

void InterpolatingResampler::pushSample(float x) {
  writeIndex = (writeIndex + 1) % kRingSize;
  // One non-finite sample would otherwise spoil each output whose taps include it.
  ring[static_cast<std::size_t>(writeIndex)] = std::isfinite(x) ? x : 0.0f;
}

void InterpolatingResampler::pushSamples(const float* input, int count) {
  for (int i = 0; i < count; ++i) pushSample(input[i]);
}

float InterpolatingResampler::lagrange4() {
  gatherTaps(ring.data(), kRingSize, lagrange4Points.data(), 4, lowerIndex, upperIndex);
  return lagrange<4>(lagrange4Points, fraction, kWeights4);
}

float InterpolatingResampler::lagrange16() {
  gatherTaps(ring.data(), kRingSize, lagrange16Points.data(), 16, lowerIndex, upperIndex);
  return lagrange<16>(lagrange16Points, fraction, kWeights16);
}

float InterpolatingResampler::lagrange24() {
  gatherTaps(ring.data(), kRingSize, lagrange24Points.data(), 24, lowerIndex, upperIndex);
  return lagrange<24>(lagrange24Points, fraction, kWeights24);
}

float InterpolatingResampler::sinc(bool lanczos) {
  gatherTaps(ring.data(), kRingSize, sincPoints.data(), 32, lowerIndex, upperIndex);
  const double f = fraction;
  // These returns also keep x from being 0 at tap 16 or 17, where the division below would fail.
  if (f < kFractionEpsilon) return sincPoints[16];
  if (f > kFractionOne) return sincPoints[17];
  // sin(pi * (f + 16 - i)) differs between taps only in sign, so one sine serves all 33.
  const double c = std::sin(kPiFloat * f);
  float sum = 0.0f;
  for (int i = 0; i <= 32; ++i) {
    const double x = f + 16.0 - i;
    double term = (i % 2 == 0 ? 1.0 : -1.0) * sincPoints[static_cast<std::size_t>(i)] * c / x;
    if (lanczos) {
      const double d = kLanczosScale * x;
      term *= std::sin(d) / d;
    }
    sum += static_cast<float>(term);
  }
  return sum * kInversePi;
}

float InterpolatingResampler::getNextSample() {
  if (interpolationMode < 0 || interpolationMode > 5) return 0.0f;
  const int a = static_cast<int>(readPosition);
  fraction = readPosition - a;
  // Reads one slot late, so that the slot at the read position is the newest one needed. At 5.25
  // the pair is slots 4 and 5 with fraction 0.25.
  lowerIndex = (a + kRingSize - 1) % kRingSize;
  upperIndex = (lowerIndex + 1) % kRingSize;
  float y = 0.0f;
  switch (static_cast<InterpolationMode>(interpolationMode)) {
    case InterpolationMode::Linear:
      y = lerp(ring[static_cast<std::size_t>(lowerIndex)],
               ring[static_cast<std::size_t>(upperIndex)], fraction);
      break;
    case InterpolationMode::Lagrange4:
      y = lagrange4();
      break;
    case InterpolationMode::Lagrange16:
      y = lagrange16();
      break;
    case InterpolationMode::Lagrange24:
      y = lagrange24();
      break;
    case InterpolationMode::Sinc32:
      y = sinc(false);
      break;
    case InterpolationMode::Lanczos32:
      y = sinc(true);
      break;
  }
  readPosition += step;
  // One subtraction is enough as long as step does not exceed kRingSize.
  if (readPosition >= kRingSize) readPosition -= kRingSize;
  nextReadPosition = readPosition;
  return y;
}

int InterpolatingResampler::process(const float* input, int inputCount, float* output,
                                    int outputCount) {
  // Equal rates bypass the ring, so this path adds no delay and leaves the history untouched.
  if (ratio == 1.0) {
    for (int i = 0; i < inputCount; ++i) output[i] = input[i];
    return outputCount;
  }
  pushSamples(input, inputCount);
  if (interpolationMode < 0 || interpolationMode > 5) return 0;
  for (int i = 0; i < outputCount; ++i) output[i] = getNextSample();
  return outputCount;
}

int InterpolatingResampler::requiredInputCount(int n) const {
  // After a reset with step 2, four outputs read at 0, 2, 4 and 6: ceil(-2 + 8) - (-1) = 7 inputs,
  // filling slots 0 to 6.
  const auto c = static_cast<int>(std::ceil(nextReadPosition + step * n));
  return (c - writeIndex) % kRingSize;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
