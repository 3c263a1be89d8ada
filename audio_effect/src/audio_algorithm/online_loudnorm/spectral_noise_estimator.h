// Tracks the noise floor of one channel in the frequency domain (20 ms Hann
// frames, 10 ms hop): recursively smoothed power, a slowly rising minimum, a
// per-bin signal-presence probability and a presence-controlled noise
// average. Each frame answers the ratio of its total power to the estimated
// total noise power.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/spectrum_analyzer.h"
#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

class SpectralNoiseEstimator {
 public:
  explicit SpectralNoiseEstimator(int32_t sampleRate);
  SpectralNoiseEstimator(const SpectralNoiseEstimator&) = delete;
  SpectralNoiseEstimator& operator=(const SpectralNoiseEstimator&) = delete;

  // One hop of new samples; 0 while only silent frames have been seen.
  float process(kivocore::span<const float> x);

  int32_t frameLength() const { return frame_length_; }
  int32_t hop() const { return hop_; }
  bool firstFrame() const { return first_frame_; }
  const std::vector<float>& noise() const { return noise_; }

 private:
  const int32_t frame_length_;
  const int32_t hop_;
  bool first_frame_ = true;
  const float alpha_d_ = 0.95f;
  const float alpha_s_ = 0.7f;
  const float alpha_p_ = 0.2f;
  const float beta_ = 0.96f;
  const float gamma_ = 0.998f;
  const float delta_ = 5.0f;
  SpectrumAnalyzer spectrum_analyzer_;
  RealImagBuffer spectrum_;
  std::vector<float> history_;
  std::vector<float> power_;
  std::vector<float> smoothed_;
  std::vector<float> previous_smoothed_;
  std::vector<float> minimum_;
  std::vector<float> ratio_;
  std::vector<float> presence_;
  std::vector<float> probability_;
  std::vector<float> noise_factor_;
  std::vector<float> noise_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
