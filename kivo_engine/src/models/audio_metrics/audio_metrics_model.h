// "AudioMetricsModel": the technical quality of a whole recording, with no
// network. Forward takes the float samples (interleaved stereo when the
// executor parameter "num_channel" is 2) and answers one JSON text (a data
// type 4 tensor, no terminating zero) with "audio_params" and, on request,
// "cutoff_frequency" (the highest occupied STFT bin in Hz), "phase_check"
// (whether the mono mix loses 3 dB or more) and "rms_stats" (RMS, peak and
// quietest non-zero sample in dBFS).
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/models/audio_metrics/band_limit.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Forward statuses beside 0.
constexpr int kAudioMetricsNoInput = 640;      // no input tensor, or not float samples
constexpr int kAudioMetricsBadSettings = 611;  // settings that could never measure

class AudioMetricsModel : public BasicModel {
 public:
  AudioMetricsModel() = default;
  // The eight model_param settings in table order.
  AudioMetricsModel(int fft_len, int window_len, int window_type, int frame_shift, int pad_type,
                    float cutoff_power_threshold, int phase_block_size, int rms_block_size);

  // Reads the settings from model_param; 611 (one ERROR line) for settings
  // that could never measure: an fft_len that is not even and positive, a
  // hop, block size or window that does not fit, an unknown pad or window
  // code; 615 (one ERROR line) for settings beyond the bounds of
  // settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 0 with the text in (*outputs)[0]; 640 when there is no float input;
  // 611 for a "sample_rate" that is not positive.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The text Forward answers, for n interleaved (stereo) or plain samples.
  int Measure(const float* samples, int64_t n, int num_channel, int sample_rate, bool cutoff_freq,
              bool phase_check, bool rms_stats, std::string* text) const;

 private:
  bool SettingsUsable() const;

  int fft_len_ = 0;
  int window_len_ = 0;
  int window_type_ = 0;
  int frame_shift_ = 0;
  int pad_type_ = 0;
  float cutoff_power_threshold_ = -85.0f;
  int phase_block_size_ = 1024;
  int rms_block_size_ = 4096;
};

}  // namespace kivo
