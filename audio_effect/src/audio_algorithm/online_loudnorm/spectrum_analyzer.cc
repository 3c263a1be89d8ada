/*
 * Joins two half frames in a member buffer, windows it in place and copies its transform to the
 * caller. The buffer outlives the call, so callers should fill both halves each time.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace new_loudnorm {

SpectrumAnalyzer::SpectrumAnalyzer(int32_t n)
    : length_(std::max(n, 0)),
      half_(length_ / 2),
      bins_(length_ / 2 + 1),
      fft_(n),
      hann_window_(length_),
      sqrt_hann_window_(length_),
      frame_(length_, 0.0f),
      transform_(bins_, FFT::Complex{0.0f, 0.0f}) {
  for (int32_t i = 0; i < length_; ++i) {
    // Dividing by length_ rather than length_ - 1 makes the window periodic: length 4 gives 0,
    // 0.5, 1, 0.5, and values half a frame apart add up to 1.
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / length_);
    hann_window_[i] = static_cast<float>(w);
    sqrt_hann_window_[i] = static_cast<float>(std::sqrt(w));
  }
}

int32_t SpectrumAnalyzer::analyze(kivocore::span<const float> newSamples,
                                  kivocore::span<const float> history, int32_t windowType,
                                  RealImagBuffer& out) {
  const size_t n = frame_.size();
  std::copy_n(history.begin(), std::min(history.size(), n), frame_.begin());
  // Copied second, so new samples win over a history longer than half the frame.
  std::copy_n(newSamples.begin(), std::min(newSamples.size(), n - half_), frame_.begin() + half_);
  if (windowType == kHann) {
    for (size_t i = 0; i < n; ++i) frame_[i] *= hann_window_[i];
  } else if (windowType == kSqrtHann) {
    for (size_t i = 0; i < n; ++i) frame_[i] *= sqrt_hann_window_[i];
  }
  // A length the FFT replaced (n <= 0) would read past the frame.
  if (fft_.size() == length_) fft_.forward(frame_.data(), transform_.data());
  // A smaller output buffer receives just the lowest bins that fit.
  const int32_t bins = static_cast<int32_t>(std::min<int64_t>(
      {bins_, static_cast<int64_t>(out.re.size()), static_cast<int64_t>(out.im.size())}));
  for (int32_t k = 0; k < bins; ++k) {
    out.re[k] = transform_[k].re;
    out.im[k] = transform_[k].im;
  }
  return bins_;
}

}  // namespace new_loudnorm
}  // namespace ostrel
