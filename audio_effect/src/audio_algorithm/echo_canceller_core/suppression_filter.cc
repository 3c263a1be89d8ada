#include "audio_effect/src/audio_algorithm/echo_canceller_core/suppression_filter.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {
namespace {

// sqrt(0.5 (1 - cos(2 pi n / 128))): 0 at n = 0, 1 at n = 64.
const std::array<float, kFftLength>& SynthesisWindow() {
  static const std::array<float, kFftLength> window = [] {
    std::array<float, kFftLength> w;
    for (size_t n = 0; n < w.size(); ++n) {
      w[n] = static_cast<float>(std::sqrt(
          0.5 *
          (1.0 - std::cos(2.0 * 3.14159265358979323846 * static_cast<double>(n) / kFftLength))));
    }
    return w;
  }();
  return window;
}

float Limit(float v) { return std::min(std::max(v, -32768.f), 32767.f); }

}  // namespace

SuppressionFilter::SuppressionFilter(int32_t, int sample_rate_hz)
    : previous_output_(NumBandsForRate(sample_rate_hz), std::vector<float>(kBlockSize, 0.f)) {
  SynthesisWindow();
}

void SuppressionFilter::ApplyGain(const FftData& comfort_noise, const FftData& high_band_noise,
                                  const std::array<float, kFftLengthBy2Plus1>& suppression_gain,
                                  float high_bands_gain, const FftData& E,
                                  std::vector<std::vector<float>>* block) {
  FftData X;
  X.Assign(E);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    // What the gain takes from the background noise, comfort noise gives
    // back: the two add up in power.
    const float g = suppression_gain[k];
    const float fill = std::sqrt(std::max(1.f - g * g, 0.f));
    X.re[k] = g * X.re[k] + fill * comfort_noise.re[k];
    X.im[k] = g * X.im[k] + fill * comfort_noise.im[k];
  }
  X.im[0] = 0.f;
  X.im[kFftLengthBy2] = 0.f;
  alignas(16) std::array<float, kFftLength> t;
  fft_.Ifft(X, &t);

  constexpr float kIfftNormalization = 2.f / kFftLength;
  const std::array<float, kFftLength>& w = SynthesisWindow();
  std::vector<float>& low = (*block)[0];
  std::vector<float>& previous = previous_output_[0];
  for (size_t i = 0; i < kFftLengthBy2; ++i) {
    low[i] = Limit(kIfftNormalization * previous[i] * w[kFftLengthBy2 + i] +
                   kIfftNormalization * t[i] * w[i]);
  }
  std::copy(t.begin() + kFftLengthBy2, t.end(), previous.begin());

  // Only the bands of the construction rate are touched, whatever the block
  // holds beyond them.
  const size_t num_bands = std::min(block->size(), previous_output_.size());
  if (num_bands > 1) {
    // The upper bands' comfort noise: one transform of the flat noise gives
    // a block for each upper band (its two halves), at the power the lowest
    // band's overlap-add gives its noise.
    const float fill = std::sqrt(std::max(1.f - high_bands_gain * high_bands_gain, 0.f));
    alignas(16) std::array<float, kFftLength> noise;
    if (fill > 0.f) {
      fft_.Ifft(high_band_noise, &noise);
    } else {
      noise.fill(0.f);
    }
    for (size_t band = 1; band < num_bands; ++band) {
      const float* n = noise.data() + ((band - 1) % 2) * kFftLengthBy2;
      std::vector<float>& samples = (*block)[band];
      for (size_t i = 0; i < samples.size() && i < kFftLengthBy2; ++i) {
        samples[i] = Limit(high_bands_gain * samples[i] + fill * kIfftNormalization * n[i]);
      }
      std::swap_ranges(samples.begin(), samples.end(), previous_output_[band].begin());
    }
  }
}

}  // namespace webrtcimported
