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
      terms_(bins_),
      units_(bins_),
      previousMagnitudes_(bins_, 0.0f),
      previousUnits_(bins_, ostrel::FFT::Complex{1.0f, 0.0f}),
      unitsBefore_(bins_, ostrel::FFT::Complex{1.0f, 0.0f}) {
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

  // The prediction keeps the previous magnitude and advances the phase by
  // its last step: phi - 2 phi1 + phi2 is the angle of u conj(u1)^2 u2 for
  // the unit vectors u of the three frames, so m sin of it is the imaginary
  // part of X conj(u1)^2 u2, from products alone. A silent bin's unit vector
  // is 1, as atan2(0, 0) is 0; only signs could differ, and both s and u1
  // enter squared.
  for (size_t k = 0; k < bins_; ++k) {
    const float re = spectrum_[k].re;
    const float im = spectrum_[k].im;
    const float m = std::sqrt(re * re + im * im);
    const float inverse = m > 0.0f ? 1.0f / m : 0.0f;
    const float ux = m > 0.0f ? re * inverse : 1.0f;
    const float uy = im * inverse;
    const float ax = previousUnits_[k].re, ay = previousUnits_[k].im;
    const float px = ax * ax - ay * ay, py = -2.0f * ax * ay;  // conj(u1)^2
    const float bx = unitsBefore_[k].re, by = unitsBefore_[k].im;
    const float wx = px * bx - py * by, wy = px * by + py * bx;
    const float s = re * wy + im * wx;
    const float d = m - previousMagnitudes_[k];
    terms_[k] = std::sqrt(d * d + s * s);
    magnitudes_[k] = m;
    units_[k] = {ux, uy};
  }
  // The unique bins of a real spectrum stand for two bins each.
  float sum = 0.0f;
  for (size_t k = 0; k < bins_; ++k) {
    sum += (k == 0 || k == bins_ - 1) ? terms_[k] : 2.0f * terms_[k];
  }
  std::swap(unitsBefore_, previousUnits_);
  std::swap(previousUnits_, units_);
  std::swap(previousMagnitudes_, magnitudes_);
  return sum;
}
