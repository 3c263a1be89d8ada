#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

OnsetDetection::OnsetDetection(size_t frameSize)
    : frame_size_(frameSize),
      bins_(frameSize / 2 + 1),
      window_(frameSize),
      fft_(std::make_unique<ostrel::FFT>(static_cast<int>(frameSize))),
      windowed_(frameSize),
      spectrum_(bins_),
      magnitudes_(bins_),
      phases_(bins_),
      previousMagnitudes_(bins_, 0.0f),
      previousPhases_(bins_, 0.0f),
      phasesBefore_(bins_, 0.0f) {
  const float last = static_cast<float>(frameSize - 1);
  for (size_t i = 0; i < frameSize; ++i) {
    const float position = static_cast<float>(i) / last;
    window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * position)));
  }
}

void OnsetDetection::applyWindow(kivocore::span<float> data) const {
  assert(data.size() == window_.size());
  for (size_t i = 0; i < data.size(); ++i) data[i] *= window_[i];
}

float OnsetDetection::computeFrame(kivocore::span<const float> frame) {
  assert(frame.size() == frame_size_);
  std::copy(frame.begin(), frame.end(), windowed_.begin());
  applyWindow(windowed_);
  fft_->forward(windowed_.data(), spectrum_.data());

  float sum = 0.0f;
  for (size_t k = 0; k < bins_; ++k) {
    const float re = spectrum_[k].re;
    const float im = spectrum_[k].im;
    const float m = std::sqrt(re * re + im * im);
    const float phi = std::atan2(im, re);
    const float d = m - previousMagnitudes_[k];
    const float e = phi - 2.0f * previousPhases_[k] + phasesBefore_[k];
    const float s = m * std::sin(e);
    const float term = std::sqrt(d * d + s * s);
    // The unique bins of a real spectrum stand for two bins each.
    sum += (k == 0 || k == bins_ - 1) ? term : 2.0f * term;
    magnitudes_[k] = m;
    phases_[k] = phi;
  }
  std::swap(phasesBefore_, previousPhases_);
  std::swap(previousPhases_, phases_);
  std::swap(previousMagnitudes_, magnitudes_);
  return sum;
}
