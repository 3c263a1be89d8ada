// Brings one 10 ms frame at any rate to 40 samples at 4 kHz: the frame is
// first resampled to 160 samples (the 16 kHz-equivalent scale every rate
// shares), then low-passed, high-passed against low-frequency noise and
// decimated by 4.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/cascaded_biquad_filter.h"

namespace kivo {

class Decimator {
 public:
  static constexpr size_t kDownSamplingFactor = 4;
  static constexpr size_t kFrameSize16k = 160;
  static constexpr size_t kOutputSize = kFrameSize16k / kDownSamplingFactor;

  // frame_size: samples per 10 ms frame (sample_rate / 100).
  explicit Decimator(size_t frame_size);
  Decimator(const Decimator&) = delete;
  Decimator& operator=(const Decimator&) = delete;

  // frame: frame_size samples; out: kOutputSize samples. Samples that are
  // not finite, or beyond 96 dB over the 16-bit range, enter as 0 so that
  // the filters' state stays finite.
  void Decimate(kivocore::span<const float> frame, kivocore::span<float> out);
  void Reset();

  size_t frame_size() const { return frame_size_; }

 private:
  const size_t frame_size_;
  std::vector<float> input_;
  std::vector<float> local_;
  CascadedBiquadFilter anti_aliasing_filter_;
  CascadedBiquadFilter noise_reduction_filter_;
  // Only where the frame is not already 160 samples long.
  std::unique_ptr<webrtcimported::PushSincResampler> resampler_;
};

}  // namespace kivo
