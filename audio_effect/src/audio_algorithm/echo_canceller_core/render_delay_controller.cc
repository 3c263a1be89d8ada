/*
 * Turns the echo path delay estimate, in samples, into the block alignment that EstimateDelay()
 * returns. Each call takes over a new estimate, or ages the last one when there is none, then runs
 * it through ComputeBufferDelay() with the delay returned before as the reference for the
 * hysteresis. Until a first estimate arrives, the result stays empty.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_controller.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_delay_estimator.h"

namespace webrtcimported {

// An estimate of 1000 samples with a headroom of 32 gives 968 >> 6 = 15 blocks; with a current
// delay of 14 and a limit of 1 the result stays 14, while 16 would pass. An estimate below the
// headroom gives 0.
DelayEstimateRecord ComputeBufferDelay(const DelayEstimateRecord& current_delay,
                                       int hysteresis_limit_blocks, int delay_headroom_samples,
                                       DelayEstimateRecord estimated_delay) {
  const int delay_samples =
      std::max(static_cast<int>(estimated_delay.delay) - delay_headroom_samples, 0);
  size_t new_delay_blocks = static_cast<size_t>(delay_samples) >> 6;
  const size_t current = current_delay.delay;
  if (current_delay.has_estimate && new_delay_blocks > current &&
      new_delay_blocks <= current + static_cast<size_t>(hysteresis_limit_blocks)) {
    new_delay_blocks = current;
  }
  DelayEstimateRecord result = estimated_delay;
  result.delay = new_delay_blocks;
  return result;
}

namespace {

class RenderDelayControllerImpl final : public RenderDelayController {
 public:
  explicit RenderDelayControllerImpl(const EchoCanceller3Config& config)
      : hysteresis_limit_blocks_(static_cast<int>(config.delay.hysteresis_limit_blocks)),
        delay_headroom_samples_(static_cast<int>(config.delay.delay_headroom_samples)),
        delay_estimator_(config) {}

  void Reset(bool reset_delay_confidence) override {
    delay_ = DelayEstimateRecord();
    delay_samples_ = DelayEstimateRecord();
    delay_estimator_.Reset(reset_delay_confidence);
    // The first estimate after a reset passes without hysteresis either way, as delay_ then has no
    // estimate to compare with.
    if (reset_delay_confidence)
      last_delay_estimate_quality_ = DelayEstimateRecord::Quality::kInitial;
  }

  void NoteRenderCall() override {}

  DelayEstimateRecord EstimateDelay(const DecimatedRenderRing& render_buffer, size_t,
                                    kivocore::span<const float> capture) override {
    const DelayEstimateRecord estimate = delay_estimator_.EstimateDelay(render_buffer, capture);
    if (estimate.has_estimate) {
      if (delay_samples_.has_estimate) {
        // Counts blocks, not estimates: calls without an estimate add to it too.
        delay_samples_.blocks_since_last_change = delay_samples_.delay == estimate.delay
                                                      ? delay_samples_.blocks_since_last_change + 1
                                                      : 0;
        delay_samples_.blocks_since_last_update = 0;
        delay_samples_.delay = estimate.delay;
        delay_samples_.quality = estimate.quality;
      } else {
        delay_samples_ = estimate;
      }
    } else if (delay_samples_.has_estimate) {
      ++delay_samples_.blocks_since_last_change;
      ++delay_samples_.blocks_since_last_update;
    }

    if (delay_samples_.has_estimate) {
      // Hysteresis needs both the previous and the present quality to be converged, hence the
      // quality update after the call. A limit of 0 switches it off, since no delay is both above
      // the current one and at most equal to it.
      const bool use_hysteresis =
          last_delay_estimate_quality_ == DelayEstimateRecord::Quality::kConverged &&
          delay_samples_.quality == DelayEstimateRecord::Quality::kConverged;
      delay_ = ComputeBufferDelay(delay_, use_hysteresis ? hysteresis_limit_blocks_ : 0,
                                  delay_headroom_samples_, delay_samples_);
      last_delay_estimate_quality_ = delay_samples_.quality;
    }
    return delay_;
  }

  bool HasClockDrift() const override {
    return delay_estimator_.Clockdrift() != ClockdriftDetector::Level::kNone;
  }

 private:
  const int hysteresis_limit_blocks_;
  const int delay_headroom_samples_;
  // In blocks, whereas delay_samples_ keeps the estimate in samples.
  DelayEstimateRecord delay_;
  EchoPathDelayEstimator delay_estimator_;
  DelayEstimateRecord delay_samples_;
  DelayEstimateRecord::Quality last_delay_estimate_quality_ =
      DelayEstimateRecord::Quality::kInitial;
};

}  // namespace

std::unique_ptr<RenderDelayController> RenderDelayController::Create(
    const EchoCanceller3Config& config, int) {
  return std::make_unique<RenderDelayControllerImpl>(config);
}

}  // namespace webrtcimported
