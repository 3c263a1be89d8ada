// The settings every stage of the engine's echo canceller shares: the render
// buffer's balance checks, the delay controller's hysteresis, the delay
// estimator's thresholds and the echo filter length. The model always builds
// it with these defaults; each stage keeps its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kivo {

struct AecConfig {
  uint64_t excess_render_check_interval = 20;  // frames
  uint64_t max_excess_render = 8;              // frames
  uint64_t default_delay = 0;
  // The render history holds factor x 800 decimated samples, and the delay
  // estimator runs this many matched filters.
  uint64_t render_buffer_factor = 5;
  uint64_t hysteresis_limit = 1;  // frames
  float delay_estimate_smoothing = 0.7f;
  float delay_candidate_detection_threshold = 0.3f;
  int32_t delay_selection_threshold_initial = 2;
  int32_t delay_selection_threshold_converged = 8;
  int32_t echo_filter_length_ms = 50;
  float active_render_limit = 100.0f;
  float poor_excitation_render_limit = 75.0f;
};

// Samples per 10 ms frame at sample_rate, for the stages that keep a render
// history; throws std::invalid_argument for a rate below 100 Hz or above
// 384 kHz, or a render buffer factor outside 1 .. 64, which no stage could
// run with.
inline size_t AecFrameSize(const AecConfig& config, int sample_rate) {
  if (sample_rate < 100 || sample_rate > 384000) {
    throw std::invalid_argument("the echo canceller needs a sample rate of 100 Hz to 384 kHz");
  }
  if (config.render_buffer_factor < 1 || config.render_buffer_factor > 64) {
    throw std::invalid_argument("the echo canceller needs a render buffer factor of 1 to 64");
  }
  return static_cast<size_t>(sample_rate / 100);
}

}  // namespace kivo
