/*
 * Turns one packed spectrum per call into bin gains: bin powers are gathered into bands, the noise
 * in each band is tracked, a gain is formed from signal-to-noise ratios, and the bank spreads the
 * band gains back over the bins. Noise, smoothed power, presence and the previous gain estimate
 * carry over between calls, so each signal needs its own estimator and its frames must arrive in
 * order. The gain formula uses the float form of the exponential integral.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/high_band_gain_estimator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace {

constexpr int kBandRate = 16000;
constexpr float kBinWidth = 16000.0f / 256.0f;
constexpr int kStartupFrames = 10;

float GainFloorOf(int mode) { return (mode == 1 || mode == 2) ? 0.35f : 0.01f; }
int HistoryLengthOf(int mode) { return (mode >= 0 && mode <= 2) ? 20 : 15; }

// The floor wins unless the value is greater; a value that is not a number
// becomes the floor.
float AtLeast(float value, float floor) { return value > floor ? value : floor; }

constexpr double kEulerGamma = 0.57721566490153286061;

// E1 by its power series, for |x| <= 1 and for negative x down to -4.
double E1Series(double x) {
  double sum = 0.0;
  double term = 1.0;  // (-x)^k / k!
  for (int k = 1; k < 200; ++k) {
    term *= -x / k;
    const double add = term / k;
    sum += add;
    if (std::fabs(add) <= std::fabs(sum) * 1e-17) break;
  }
  // Taking |x| in the logarithm keeps the result real for negative x, where it equals -Ei(-x).
  return -kEulerGamma - std::log(std::fabs(x)) - sum;
}

// E1 by its continued fraction (modified Lentz), for x > 1.
double E1ContinuedFraction(double x) {
  constexpr double kTiny = 1e-300;
  double b = x + 1.0;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -static_cast<double>(i) * i;
    b += 2.0;
    d = 1.0 / (an * d + b);
    c = b + an / c;
    const double delta = c * d;
    h *= delta;
    if (std::fabs(delta - 1.0) <= 1e-17) break;
  }
  return h * std::exp(-x);
}

}  // namespace

double expIntegralE1(double x) {
  if (x < -4.0) return 0.0;
  if (x == 0.0) return std::numeric_limits<double>::infinity();
  if (x <= 1.0) return E1Series(x);
  return E1ContinuedFraction(x);
}

float expIntegralE1f(float x) {
  // The negated test also catches NaN, which then comes back as NaN from the double version.
  if (!(x > 0.0f)) return static_cast<float>(expIntegralE1(x));
  if (x <= 1.0f) {
    const float p =
        -0.57721566f +
        x * (0.99999193f +
             x * (-0.24991055f + x * (0.05519968f + x * (-0.00976004f + x * 0.00107857f))));
    return p - std::log(x);
  }
  const float numerator =
      0.2677737343f + x * (8.6347608925f + x * (18.0590169730f + x * (8.5733287401f + x)));
  const float denominator =
      3.9584969228f + x * (21.0996530827f + x * (25.6329561486f + x * (9.5733223454f + x)));
  return numerator / denominator * std::exp(-x) / x;
}

HighBandGainEstimator::HighBandGainEstimator(int mode)
    : bank_(std::make_unique<BarkFilterBank>(kBands, kBandRate, kBins, kBinWidth)),
      historyLength_(HistoryLengthOf(mode)),
      history_(static_cast<size_t>(HistoryLengthOf(mode)) * kBands, 0.0f),
      gainFloor_(GainFloorOf(mode)),
      zeroedBins_(static_cast<int32_t>(std::floor(70.0f / kBinWidth))) {
  presenceSmoothing_.fill(0.98f);
  noiseScale_.fill(1.0f);
}

void HighBandGainEstimator::computeGains(kivocore::span<const float> a,
                                         kivocore::span<float> gains) {
  assert(a.size() == static_cast<size_t>(kPackedLength));
  assert(gains.size() == static_cast<size_t>(kBins));

  power_[0] = a[0] * a[0];
  for (int k = 1; k < kBins - 1; ++k) power_[k] = a[2 * k - 1] * a[2 * k - 1] + a[2 * k] * a[2 * k];
  power_[kBins - 1] = a[kPackedLength - 1] * a[kPackedLength - 1];
  bank_->toBands(power_, bandPower_);

  // Noise tracking, each step over all bands before the next.
  for (int i = 0; i < kBands; ++i) {
    smoothedPower_[i] = powerSmoothing_ * smoothedPower_[i] + (1.0f - powerSmoothing_) * bandPower_[i];
  }
  // Source and destination overlap, so the rows are moved from the end backwards; a forward copy
  // would overwrite rows not yet moved.
  std::copy_backward(history_.begin(), history_.end() - kBands, history_.end());
  // noise_ still holds the previous frame's estimate here. Rows not yet filled are zero but count
  // in the divisor, so the mean starts low and builds up over historyLength_ frames.
  std::copy(noise_.begin(), noise_.end(), history_.begin());
  for (int i = 0; i < kBands; ++i) {
    float sum = 0.0f;
    for (int row = 0; row < historyLength_; ++row) sum += history_[static_cast<size_t>(row) * kBands + i];
    meanNoise_[i] = sum / static_cast<float>(historyLength_);
  }
  for (int i = 0; i < kBands; ++i) {
    // The 0.001 keeps the division defined while the mean is zero. A ratio of 1.5 gives a presence
    // of 0.5, a ratio of 1 about 0.05.
    const double ratio = static_cast<double>(smoothedPower_[i]) / (meanNoise_[i] + 0.001);
    presence_[i] = static_cast<float>(
        1.0 / (1.0 + std::exp(-presenceSlope_ * (ratio - presenceThreshold_))));
  }
  for (int i = 0; i < kBands; ++i) {
    smoothedPresence_[i] =
        presenceSmoothing_[i] * smoothedPresence_[i] + (1.0f - presenceSmoothing_[i]) * presence_[i];
    // With a presence of 1, c below would be 1 and the noise estimate would freeze. At 0.995, c is
    // 0.99925 and the noise still follows the input slowly.
    if (smoothedPresence_[i] > 0.995f) presence_[i] = 0.995f;
  }
  // During startup the noise is the band power itself, and the update below leaves it so, apart
  // from rounding.
  if (startupFrames_ < kStartupFrames) {
    noise_ = bandPower_;
    ++startupFrames_;
  }
  for (int i = 0; i < kBands; ++i) {
    const float c = 0.85f + 0.15f * presence_[i];
    noise_[i] = c * noise_[i] + (1.0f - c) * bandPower_[i];
  }

  // Gains per band.
  for (int i = 0; i < kBands; ++i) {
    const float gamma = AtLeast(bandPower_[i] / (noiseScale_[i] * noise_[i] + 1e-10f), snrFloor_);
    // 98 percent of xi comes from the previous frame and 2 percent from this frame's excess over
    // the noise, which damps jumps in the gain.
    const float xi = AtLeast((1.0f - decisionWeight_) * previousEstimate_[i] +
                                 decisionWeight_ * std::max(gamma - 1.0f, 0.0f),
                             snrFloor_);
    const float wiener = xi / (1.0f + xi);
    const float v = gamma * wiener;
    // Both floors keep v above zero, so its logarithm stays finite. For gamma = 1 and xi = 0.01,
    // wiener and v are about 0.0099, blend is about 2.97 and g about 0.029, which a floor of 0.35
    // would replace.
    const float blend = 0.7f + 0.3f * std::exp(0.5f * expIntegralE1f(v));
    const float g = AtLeast(wiener * blend, gainFloor_);
    previousEstimate_[i] = AtLeast(static_cast<float>(static_cast<double>(g) * g * gamma), snrFloor_);
    bandGain_[i] = g;
  }

  bank_->toBins(bandGain_, gains);
  // 70 / 62.5 rounds down to 1, so only bin 0 is silenced.
  for (int k = 0; k < zeroedBins_; ++k) gains[k] = 0.0f;
}
