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

void SuppressionFilter::ApplyGain(const FftData&, const FftData&,
                                  const std::array<float, kFftLengthBy2Plus1>& suppression_gain,
                                  float high_bands_gain, const FftData& E,
                                  std::vector<std::vector<float>>* block) {
  FftData X;
  X.Assign(E);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X.re[k] *= suppression_gain[k];
    X.im[k] *= suppression_gain[k];
  }
  std::array<float, kFftLength> t;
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
  for (size_t band = 1; band < num_bands; ++band) {
    for (float& v : (*block)[band]) v = Limit(high_bands_gain * v);
    std::swap_ranges((*block)[band].begin(), (*block)[band].end(), previous_output_[band].begin());
  }
}

}  // namespace webrtcimported
