/*
 * Each call turns one hop into a power spectrum, smooths it per bin and compares it with a tracked
 * minimum. Bins that stand well above their minimum count as signal and hold back the noise
 * average; the others feed it. The per-bin vectors carry this state between calls, so hops must
 * come in stream order.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/spectral_noise_estimator.h"

#include <algorithm>

namespace ostrel {
namespace new_loudnorm {

namespace {
constexpr float kPowerFloor = 1e-9f;
constexpr float kTiny = 1e-12f;
// A first frame with more silent bins than this share does not start the
// estimate.
constexpr float kSilentShare = 0.7f;

// Two 10 ms hops. Kept even, so that the real transform can run at rates
// whose 20 ms would be an odd count (22050 Hz, 7999 Hz).
int32_t FrameLength(int32_t sample_rate) { return 2 * (sample_rate / 100); }
}  // namespace

// The class declares frame_length_ and hop_ before the buffers, so they are set when the buffers
// are sized. 48000 Hz gives a hop of 480 and 481 bins.
SpectralNoiseEstimator::SpectralNoiseEstimator(int32_t sampleRate)
    : frame_length_(FrameLength(sampleRate)),
      hop_(frame_length_ / 2),
      spectrum_analyzer_(frame_length_),
      spectrum_(hop_ + 1),
      history_(hop_, 0.0f),
      power_(hop_ + 1, 0.0f),
      smoothed_(hop_ + 1, 0.0f),
      previous_smoothed_(hop_ + 1, 0.0f),
      minimum_(hop_ + 1, 0.0f),
      ratio_(hop_ + 1, 0.0f),
      presence_(hop_ + 1, 0.0f),
      probability_(hop_ + 1, 0.0f),
      noise_factor_(hop_ + 1, 0.0f),
      noise_(hop_ + 1, 0.0f) {}

float SpectralNoiseEstimator::process(kivocore::span<const float> x) {
  spectrum_analyzer_.analyze(x, history_, SpectrumAnalyzer::kHann, spectrum_);
  const size_t bins = power_.size();
  for (size_t k = 0; k < bins; ++k) {
    power_[k] = spectrum_.re[k] * spectrum_.re[k] + spectrum_.im[k] * spectrum_.im[k];
  }
  // Must follow analyze(), which still needs the previous hop, and precede the silent return, so
  // that the next frame has its first half.
  std::copy_n(x.begin(), std::min(x.size(), history_.size()), history_.begin());

  const auto silent =
      std::count_if(power_.begin(), power_.end(), [](float y) { return y < kPowerFloor; });
  if (first_frame_ && static_cast<float>(silent) > kSilentShare * static_cast<float>(bins)) {
    return 0.0f;
  }

  for (size_t k = 0; k < bins; ++k) {
    smoothed_[k] = alpha_s_ * smoothed_[k] + (1.0f - alpha_s_) * power_[k];
    if (smoothed_[k] < kPowerFloor) smoothed_[k] = kPowerFloor;
  }
  if (first_frame_) {
    // Seeding the minimum makes the first ratio about 1. From zero it would be 0.05 of the
    // smoothed power, a ratio of 20, and every bin above the floor would count as signal.
    minimum_ = smoothed_;
    previous_smoothed_ = smoothed_;
    first_frame_ = false;
  }
  // Continuous minimum tracking: rises slowly, follows a fall at once.
  for (size_t k = 0; k < bins; ++k) {
    if (smoothed_[k] > minimum_[k]) {
      // The factor is 0.002 / 0.04 = 0.05. When smoothed power jumps from 1 to 10, a minimum of 1
      // rises only to 0.998 + 0.05 * 9.04 = 1.45.
      minimum_[k] = gamma_ * minimum_[k] + ((1.0f - gamma_) / (1.0f - beta_)) *
                                               (smoothed_[k] - beta_ * previous_smoothed_[k]);
    } else {
      minimum_[k] = smoothed_[k];
    }
  }
  previous_smoothed_ = smoothed_;

  float total_power = 0.0f;
  float total_noise = 0.0f;
  for (size_t k = 0; k < bins; ++k) {
    ratio_[k] = smoothed_[k] / (minimum_[k] + kTiny);
    presence_[k] = ratio_[k] > delta_ ? 1.0f : 0.0f;
    probability_[k] = alpha_p_ * probability_[k] + (1.0f - alpha_p_) * presence_[k];
    // Probability 0 gives 0.95, and 1 freezes the noise. One signal frame after none gives 0.8,
    // hence 0.99.
    noise_factor_[k] = alpha_d_ + (1.0f - alpha_d_) * probability_[k];
    noise_[k] = noise_factor_[k] * noise_[k] + (1.0f - noise_factor_[k]) * power_[k];
    if (noise_[k] < kPowerFloor) noise_[k] = kPowerFloor;
    total_power += power_[k];
    total_noise += noise_[k];
  }
  return (total_power + kTiny) / (total_noise + kTiny);
}

}  // namespace new_loudnorm
}  // namespace ostrel
