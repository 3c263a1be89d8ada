// Turns the delay estimator's raw delay (samples) into the delay in 10 ms
// frames that the echo canceller aligns by, with 5 ms of headroom and a
// hysteresis that holds back a one-frame rise between refined estimates.
#pragma once

#include <cstdint>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/delay_estimate.h"
#include "kivo_engine/src/audio/aec/downsampled_render_buffer.h"
#include "kivo_engine/src/audio/aec/matched_filter_delay_estimator.h"

namespace kivo {

// The estimate with its delay (samples) turned into frames of frame_unit
// samples after headroom samples; a rise of at most hysteresis frames over
// the current delay keeps the current one. The current delay counts only
// when it holds an estimate; falls always pass.
DelayEstimate ComputeBufferDelay(const DelayEstimate& current, uint64_t hysteresis,
                                 uint64_t headroom, uint64_t frame_unit,
                                 const DelayEstimate& estimate);

class TdeDelayController {
 public:
  static constexpr uint64_t kHeadroomSamples = 80;
  static constexpr uint64_t kFrameUnit = 160;

  // Throws std::invalid_argument for settings it cannot run (AecFrameSize).
  TdeDelayController(const AecConfig& config, int sample_rate);
  TdeDelayController(const TdeDelayController&) = delete;
  TdeDelayController& operator=(const TdeDelayController&) = delete;

  // reset_confidence also forgets that the vote ever converged, and the
  // quality of the last estimate used.
  void Reset(bool reset_confidence);

  // The delay in 10 ms frames after this capture frame; none until the
  // estimator has answered once.
  DelayEstimate GetDelay(const DownsampledRenderBuffer& render,
                         kivocore::span<const float> capture);

  // The latest estimate of the estimator that was taken (samples).
  const DelayEstimate& latest_estimate() const { return latest_; }

 private:
  const uint64_t hysteresis_limit_;
  DelayEstimate delay_;   // frames
  DelayEstimate latest_;  // samples
  MatchedFilterDelayEstimator estimator_;
  int last_quality_ = DelayEstimate::kCoarse;
};

}  // namespace kivo
