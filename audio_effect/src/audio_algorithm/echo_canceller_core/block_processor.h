// Produces the echo-cancelled capture blocks of the echo canceller from its
// 64-sample render and capture blocks, all bands.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_control.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_controller.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tde_delay_estimator.h"

namespace webrtcimported {

class BlockProcessor {
 public:
  // sample_rate_hz is one of the canceller's four rates. The delay controller
  // exists only while config.delay.use_external_delay_estimator is false.
  static std::unique_ptr<BlockProcessor> Create(const EchoCanceller3Config& config,
                                                int sample_rate_hz);
  static std::unique_ptr<BlockProcessor> Create(const EchoCanceller3Config& config,
                                                int sample_rate_hz,
                                                std::unique_ptr<RenderDelayBuffer> render_buffer);
  // delay_controller may be null (the external delay is used then).
  static std::unique_ptr<BlockProcessor> Create(
      const EchoCanceller3Config& config, int sample_rate_hz,
      std::unique_ptr<RenderDelayBuffer> render_buffer,
      std::unique_ptr<RenderDelayController> delay_controller,
      std::unique_ptr<EchoRemover> echo_remover,
      std::unique_ptr<TdeDelayEstimator> delay_estimator);
  virtual ~BlockProcessor() = default;

  // Fills erl_db, erle_db and delay_ms.
  virtual void GetMetrics(EchoMetrics* metrics) const = 0;

  virtual void SetAudioBufferDelay(size_t delay_ms) = 0;

  // Processes one capture block (bands x 64) in place.
  virtual void ProcessCapture(bool echo_path_gain_change, bool capture_signal_saturation,
                              std::vector<std::vector<float>>* capture_block) = 0;

  // Buffers one render block (bands x 64).
  virtual void BufferRender(const std::vector<std::vector<float>>& render_block) = 0;

  virtual void UpdateEchoLeakageStatus(bool leakage_detected) = 0;
};

}  // namespace webrtcimported
