// Produces the delay, in blocks, at which the render delay buffer should
// align the render history: the echo path delay estimate less a headroom,
// with hysteresis against small increases.
#pragma once

#include <cstddef>
#include <memory>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/decimated_render_ring.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/delay_estimate_record.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "common_util/span.h"

namespace webrtcimported {

// The estimate (in samples) less the headroom, in whole blocks; an increase
// of at most hysteresis_limit_blocks over the current delay (in blocks) is
// ignored, decreases always pass.
DelayEstimateRecord ComputeBufferDelay(const DelayEstimateRecord& current_delay,
                                       int hysteresis_limit_blocks, int delay_headroom_samples,
                                       DelayEstimateRecord estimated_delay);

class RenderDelayController {
 public:
  static std::unique_ptr<RenderDelayController> Create(const EchoCanceller3Config& config,
                                                       int sample_rate_hz);
  virtual ~RenderDelayController() = default;

  // reset_delay_confidence also forgets the quality of the last estimate.
  virtual void Reset(bool reset_delay_confidence) = 0;

  virtual void NoteRenderCall() = 0;

  // capture is the lowest band of the capture block (64 samples). The delay
  // of the result is in blocks; without an estimate yet, has_estimate is
  // false.
  virtual DelayEstimateRecord EstimateDelay(const DecimatedRenderRing& render_buffer,
                                            size_t render_delay_buffer_delay,
                                            kivocore::span<const float> capture) = 0;

  virtual bool HasClockDrift() const = 0;
};

}  // namespace webrtcimported
