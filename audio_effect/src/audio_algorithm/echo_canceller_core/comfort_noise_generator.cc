#include "audio_effect/src/audio_algorithm/echo_canceller_core/comfort_noise_generator.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtcimported {
namespace {

constexpr float kNoiseFloor = 17.1267f;
constexpr float kInitialNoisePower = 1000000.f;
constexpr int32_t kInitialBlocks = 1000;
constexpr int32_t kTrackingStartBlocks = 50;

// sqrt(2) sin(2 pi i / 32): a pair (t[i], t[i + 8]) is a random phase of
// magnitude sqrt(2).
const std::array<float, 32>& PhaseTable() {
  static const std::array<float, 32> table = [] {
    std::array<float, 32> t;
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<float>(
          std::sqrt(2.0) * std::sin(2.0 * 3.14159265358979323846 * static_cast<double>(i) / 32.0));
    }
    return t;
  }();
  return table;
}

void Sqrt(int32_t optimization, const std::array<float, kFftLengthBy2Plus1>& x,
          std::array<float, kFftLengthBy2Plus1>* y) {
  size_t k = 0;
#if defined(__SSE2__)
  if (optimization == kAec3OptimizationSse2) {
    for (; k + 4 <= x.size(); k += 4) {
      _mm_storeu_ps(y->data() + k, _mm_sqrt_ps(_mm_loadu_ps(x.data() + k)));
    }
  }
#endif
  (void)optimization;
  for (; k < x.size(); ++k) (*y)[k] = std::sqrt(x[k]);
}

}  // namespace

ComfortNoiseGenerator::ComfortNoiseGenerator(int32_t optimization)
    : optimization_(optimization), upper_noise_power_(kInitialNoisePower) {
  noise_power_.fill(kInitialNoisePower);
  PhaseTable();
}

void ComfortNoiseGenerator::Compute(const AecState& aec_state,
                                    const std::array<float, kFftLengthBy2Plus1>& Y2,
                                    float upper_bands_energy, FftData* lower_band_noise,
                                    FftData* upper_band_noise) {
  // A slow rise, a fast fall towards the smoothed power: a floor under the
  // capture that echo and speech leave alone.
  auto track = [](float smoothed, float noise) {
    return noise > smoothed ? (0.9f * smoothed + 0.1f * noise) * 1.0002f : noise * 1.0002f;
  };
  // The start-up estimate rises slowly to the tracked one and never above it.
  auto follow = [](float noise, float initial) {
    return noise > initial ? initial + 0.001f * (noise - initial) : noise;
  };
  if (!aec_state.SaturatedCapture()) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      smoothed_capture_power_[k] += 0.1f * (Y2[k] - smoothed_capture_power_[k]);
    }
    smoothed_upper_power_ += 0.1f * (upper_bands_energy - smoothed_upper_power_);
    if (noise_counter_ > kTrackingStartBlocks) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        noise_power_[k] = track(smoothed_capture_power_[k], noise_power_[k]);
      }
      upper_noise_power_ = track(smoothed_upper_power_, upper_noise_power_);
    }
    if (initial_noise_present_) {
      if (++noise_counter_ == kInitialBlocks) {
        initial_noise_present_ = false;
      } else {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
          initial_noise_power_[k] = follow(noise_power_[k], initial_noise_power_[k]);
        }
        initial_upper_noise_power_ = follow(upper_noise_power_, initial_upper_noise_power_);
      }
    }
  }
  for (float& v : noise_power_) v = std::max(v, kNoiseFloor);
  upper_noise_power_ = std::max(upper_noise_power_, kNoiseFloor);
  if (initial_noise_present_) {
    for (float& v : initial_noise_power_) v = std::max(v, kNoiseFloor);
    initial_upper_noise_power_ = std::max(initial_upper_noise_power_, kNoiseFloor);
  }

  std::array<float, kFftLengthBy2Plus1> N;
  Sqrt(optimization_, NoiseSpectrum(), &N);
  const float upper_level =
      std::sqrt(initial_noise_present_ ? initial_upper_noise_power_ : upper_noise_power_);

  // Bins 0 and 64 carry no noise; all four of their values are written so
  // no reader meets stale ones.
  for (FftData* noise : {lower_band_noise, upper_band_noise}) {
    noise->re[0] = noise->re[kFftLengthBy2] = 0.f;
    noise->im[0] = noise->im[kFftLengthBy2] = 0.f;
  }
  const std::array<float, 32>& table = PhaseTable();
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    seed_ = (seed_ * 69069u + 1u) & 0x7fffffffu;
    const uint32_t i = seed_ >> 26;
    const float x = table[i];
    const float y = table[(i + 8) & 31];
    lower_band_noise->re[k] = N[k] * x;
    lower_band_noise->im[k] = N[k] * y;
    upper_band_noise->re[k] = upper_level * x;
    upper_band_noise->im[k] = upper_level * y;
  }
}

}  // namespace webrtcimported
