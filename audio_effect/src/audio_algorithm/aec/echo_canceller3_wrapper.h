// Runs the echo canceller core on 10 ms frames of one capture channel and one
// reference channel at any rate: frames go to the core's native rate (8, 16,
// 32 or 48 kHz) and the 16-bit range, are split into the core's bands, and
// the cleaned capture comes back at the caller's rate and float range. Owns
// the suppressor tuning (nlp mode 0, 1 or 2) and rebuilds the core for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"
#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"
#include "common_util/span.h"

namespace ostrel {

class EchoCanceller3Wrapper {
 public:
  // No core exists until reconfigure. A rate below 100 Hz gives empty frames,
  // which are never processed (the effects refuse such rates at creation).
  EchoCanceller3Wrapper(int32_t channels, int32_t sample_rate);
  ~EchoCanceller3Wrapper();
  EchoCanceller3Wrapper(const EchoCanceller3Wrapper&) = delete;
  EchoCanceller3Wrapper& operator=(const EchoCanceller3Wrapper&) = delete;

  // One frame of both streams (getFrameLength samples each); output may be
  // the capture. Views shorter than a frame leave the output alone.
  // Non-finite samples are taken as 0 and others are held to [-1, 1].
  void process(kivocore::span<const float> capture, kivocore::span<const float> reference,
               kivocore::span<float> output);
  // A capture frame without a reference; in place allowed.
  void processCaptureOnly(kivocore::span<const float> input, kivocore::span<float> output);
  // A reference frame, analysed only.
  void processReferenceOnly(kivocore::span<const float> reference);

  // A new core for the current nlp mode: the echo path is learnt anew.
  void reconfigure();
  // Frames skip the core until the next reconfigure.
  void disable() { enabled_ = false; }
  // 0 for modes 0..2 (taken by the next reconfigure), -1 otherwise.
  int32_t setNlpMode(int32_t mode);
  int32_t nlpMode() const { return nlp_mode_; }

  // The core's delay estimate; 0 before the first reconfigure.
  int32_t delayMs() const;
  // 1 - 2^-erle_db; 0 before the first reconfigure.
  float erleScore() const;

  size_t getFrameLength() const { return input_frame_length_; }
  size_t nativeRate() const { return native_rate_; }
  size_t numBands() const { return num_bands_; }
  // The lowest band of the last render frame handed to the core, for the
  // tests.
  const std::vector<float>& lastRenderBand() const { return render_block_[0]; }
  // The configuration a reconfigure builds for mode.
  static webrtcimported::EchoCanceller3Config configForMode(int32_t mode);

 private:
  // Resamples (or copies) a frame to the native rate, scales it to the
  // 16-bit range and splits it into bands.
  void toBands(kivocore::span<const float> input, webrtcimported::PushSincResampler* resampler,
               SplittingFilter* filter, std::vector<float>& native,
               std::vector<kivocore::span<float>>& band_views,
               std::vector<std::vector<float>>& bands);
  // The inverse of toBands for the capture stream.
  void fromBands(kivocore::span<float> output);

  const size_t input_frame_length_;
  const size_t input_channels_;
  const size_t native_frame_length_;
  const size_t output_frame_length_;
  const size_t num_bands_;
  const size_t band_length_;
  const size_t native_rate_;
  const bool needs_resampling_;
  const bool needs_split_;
  bool enabled_ = false;
  int32_t nlp_mode_ = 0;
  std::vector<float> capture_sanitized_;
  std::vector<float> reference_scaled_;
  std::vector<float> capture_native_;
  std::vector<float> reference_native_;
  std::vector<std::vector<float>> capture_bands_;
  std::vector<std::vector<float>> reference_bands_;
  std::vector<kivocore::span<float>> capture_band_views_;
  std::vector<kivocore::span<float>> reference_band_views_;
  std::vector<kivocore::span<const float>> capture_band_inputs_;
  std::unique_ptr<SplittingFilter> capture_filter_;
  std::unique_ptr<SplittingFilter> reference_filter_;
  std::unique_ptr<webrtcimported::PushSincResampler> capture_resampler_;
  std::unique_ptr<webrtcimported::PushSincResampler> reference_resampler_;
  std::unique_ptr<webrtcimported::PushSincResampler> output_resampler_;
  std::vector<std::vector<float>> capture_block_;
  std::vector<std::vector<float>> render_block_;
  std::unique_ptr<webrtcimported::EchoCanceller3> canceller_;
};

}  // namespace ostrel
