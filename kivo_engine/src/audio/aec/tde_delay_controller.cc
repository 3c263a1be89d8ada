/*
 * Each capture frame passes through the estimator, whose answer is merged into latest_ in samples
 * and then converted into delay_ in frames. When the estimator has no answer, the last one stays
 * in force and only its age counters grow. The quality of the previous round decides whether
 * hysteresis applies.
 */
#include "kivo_engine/src/audio/aec/tde_delay_controller.h"

#include <algorithm>

namespace kivo {

DelayEstimate ComputeBufferDelay(const DelayEstimate& current, uint64_t hysteresis,
                                 uint64_t headroom, uint64_t frame_unit,
                                 const DelayEstimate& estimate) {
  const int64_t d =
      std::max<int64_t>(static_cast<int64_t>(estimate.delay) - static_cast<int64_t>(headroom), 0);
  uint64_t frames = static_cast<uint64_t>(d) / frame_unit;
  // With headroom 80, unit 160 and hysteresis 1, a current delay of 5 survives an estimate of 1080
  // samples (frame 6), while 1240 samples (frame 7) replaces it.
  if (current.has_estimate && current.delay < frames && current.delay + hysteresis >= frames) {
    frames = current.delay;
  }
  DelayEstimate out = estimate;
  out.delay = frames;
  return out;
}

TdeDelayController::TdeDelayController(const AecConfig& config, int sample_rate)
    : hysteresis_limit_(config.hysteresis_limit), estimator_(config, sample_rate) {}

void TdeDelayController::Reset(bool reset_confidence) {
  delay_ = DelayEstimate::None();
  latest_ = DelayEstimate::None();
  estimator_.Reset(reset_confidence);
  if (reset_confidence) last_quality_ = DelayEstimate::kCoarse;
}

DelayEstimate TdeDelayController::GetDelay(const DownsampledRenderBuffer& render,
                                           kivocore::span<const float> capture) {
  const DelayEstimate e = estimator_.EstimateDelay(render, capture);
  if (e.has_estimate) {
    if (latest_.has_estimate) {
      latest_.blocks_since_last_change =
          e.delay == latest_.delay ? latest_.blocks_since_last_change + 1 : 0;
      latest_.blocks_since_last_update = 0;
      latest_.delay = e.delay;
      latest_.quality = e.quality;
    } else {
      latest_ = e;
    }
  } else if (latest_.has_estimate) {
    ++latest_.blocks_since_last_change;
    ++latest_.blocks_since_last_update;
  }

  if (latest_.has_estimate) {
    // Both the previous and the present quality must be refined, so the first refined estimate
    // after a coarse one takes effect without hysteresis.
    const bool refined =
        last_quality_ == DelayEstimate::kRefined && latest_.quality == DelayEstimate::kRefined;
    delay_ = ComputeBufferDelay(delay_, refined ? hysteresis_limit_ : 0, kHeadroomSamples,
                                kFrameUnit, latest_);
    last_quality_ = latest_.quality;
  }
  return delay_;
}

}  // namespace kivo
