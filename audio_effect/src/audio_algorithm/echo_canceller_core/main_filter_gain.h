// The main adaptive filter's update gain: a normalised LMS step per bin whose
// size follows a running estimate of the filter's misadjustment there (the H
// error), zero while the render is poorly excited, the capture saturated, or
// right after a reset. Settings changes are blended in over a number of blocks.
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_variability.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

namespace webrtcimported {

class MainFilterGain {
 public:
  using Settings = EchoCanceller3Config::Filter::MainConfiguration;

  MainFilterGain(const Settings& config, size_t config_change_duration_blocks);
  MainFilterGain(const MainFilterGain&) = delete;
  MainFilterGain& operator=(const MainFilterGain&) = delete;

  void HandleEchoPathChange(const EchoPathVariability& echo_path_variability);
  // X2 is the render power summed over the filter's length.
  void Compute(const std::array<float, kFftLengthBy2Plus1>& render_power,
               const RenderNarrowbandAnalyzer& render_signal_analyzer,
               const SubtractorOutput& output, const AdaptiveFirFilter& filter,
               bool saturated_capture_signal, FftData* gain_fft);
  // Immediately, or blended over the change duration (with a duration of 0,
  // at the next compute).
  void SetConfig(const Settings& config, bool immediate_effect);

  const std::array<float, kFftLengthBy2Plus1>& HError() const { return H_error_; }
  const Settings& CurrentConfig() const { return current_config_; }

 private:
  void UpdateCurrentConfig();

  const int config_change_duration_blocks_;
  const float one_by_config_change_duration_blocks_;
  Settings current_config_;
  Settings target_config_;
  Settings old_target_config_;
  std::array<float, kFftLengthBy2Plus1> H_error_;
  size_t poor_excitation_counter_ = 1000;
  size_t call_counter_ = 0;
  int config_change_counter_ = 0;
};

}  // namespace webrtcimported
