// Turns one frame of samples into one value of a complex-domain onset
// detection function: how far this frame's spectrum departs from the one
// predicted from the two frames before it (magnitude kept, phase advanced
// at the same rate). Each frame's spectrum becomes the next frame's history.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/dsplib/fft/fft.h"
#include "common_util/span.h"

class OnsetDetection {
 public:
  explicit OnsetDetection(size_t frameSize = 512);
  OnsetDetection(const OnsetDetection&) = delete;
  OnsetDetection& operator=(const OnsetDetection&) = delete;

  // frame.size() must be the frame size.
  float computeFrame(kivocore::span<const float> frame);
  // Multiplies in place by the symmetric Hann window; data.size() must be the
  // frame size.
  void applyWindow(kivocore::span<float> data) const;

  size_t frameSize() const { return frame_size_; }

 private:
  const size_t frame_size_;
  const size_t bins_;
  std::vector<float> window_;
  std::unique_ptr<ostrel::FFT> fft_;
  std::vector<float> windowed_;
  std::vector<ostrel::FFT::Complex> spectrum_;
  std::vector<float> magnitudes_;
  std::vector<float> terms_;
  // Each bin's phase as a unit vector, this frame and the two before.
  std::vector<ostrel::FFT::Complex> units_;
  std::vector<float> previousMagnitudes_;
  std::vector<ostrel::FFT::Complex> previousUnits_;
  std::vector<ostrel::FFT::Complex> unitsBefore_;
};
