// Levels one channel of 10 ms frames with the legacy automatic gain control:
// brings each frame to the nearest rate the gain control runs at, splits it
// into its bands, runs the gain control on 16-bit samples and brings the
// result back to the channel's rate and float range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"
#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"
#include "common_util/span.h"

namespace ostrel {

class GainControlImpl {
 public:
  // Sets up the frames, filters and resamplers; no gain control instance yet.
  GainControlImpl(int32_t channels, int32_t sample_rate);
  ~GainControlImpl();
  GainControlImpl(const GainControlImpl&) = delete;
  GainControlImpl& operator=(const GainControlImpl&) = delete;

  // (Re)creates the gain control instance in adaptive-digital mode.
  void initialise();
  void release();
  // Ignored before initialise; a configuration the gain control refuses
  // leaves the previous one in force.
  void setConfig(const WebRtcAgcConfig& config);
  // The analog level told to the gain control with every frame.
  void setCaptureLevel(int32_t level) { capture_level_ = level; }
  // Non-zero runs the virtual-microphone step before every frame.
  void setVirtualMic(int16_t virtual_mic) { virtual_mic_ = virtual_mic; }

  // One frame: input holds input_frame_length() samples, output receives
  // output_frame_length() samples; they may be the same memory. Shorter
  // views leave output untouched.
  void process(kivocore::span<const float> input, kivocore::span<float> output);

  size_t channels() const { return input_channels_; }
  size_t input_frame_length() const { return input_frame_length_; }
  size_t output_frame_length() const { return output_frame_length_; }
  size_t num_bands() const { return num_bands_; }
  size_t band_length() const { return band_length_; }
  size_t native_rate() const { return native_rate_; }
  int32_t capture_level() const { return capture_level_; }
  int16_t virtual_mic() const { return virtual_mic_; }

 private:
  struct AgcDeleter {
    void operator()(void* instance) const { WebRtcAgc_Free(instance); }
  };

  const size_t input_frame_length_;
  // One channel per instance; the native and output frames have as many.
  const size_t input_channels_;
  const size_t native_frame_length_;
  const size_t output_frame_length_;
  const size_t num_bands_;
  const size_t band_length_;
  const size_t native_rate_;
  const bool needs_resampling_;
  const bool needs_split_;

  bool initialised_ = false;
  int32_t capture_level_ = 127;
  int32_t level_out_ = 0;  // recommended level; stored, not fed back
  const int16_t echo_ = 0;
  uint8_t saturation_warning_ = 0;
  const int32_t min_level_ = 0;
  const int32_t max_level_ = 255;
  const int16_t agc_mode_ = 2;  // adaptive digital
  int16_t virtual_mic_ = 0;

  std::vector<float> native_frame_;
  std::vector<std::vector<float>> float_bands_;
  std::vector<std::vector<int16_t>> int_bands_;
  // Views of the band buffers, made once so that a frame allocates nothing.
  std::vector<kivocore::span<float>> band_views_;
  std::vector<kivocore::span<const float>> const_band_views_;
  std::vector<int16_t*> int_band_pointers_;

  std::unique_ptr<SplittingFilter> band_filter_;
  std::unique_ptr<webrtcimported::PushSincResampler> capture_resampler_;
  std::unique_ptr<webrtcimported::PushSincResampler> output_resampler_;
  std::unique_ptr<void, AgcDeleter> agc_;
};

}  // namespace ostrel
