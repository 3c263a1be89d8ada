/*
 * Decimates each capture frame into a reused vector, updates the matched filters with it and the
 * render history, and lets the aggregator turn their lags into one delay.
 */
#include "kivo_engine/src/audio/aec/matched_filter_delay_estimator.h"

namespace kivo {

MatchedFilterDelayEstimator::MatchedFilterDelayEstimator(const AecConfig& config, int sample_rate)
    : sample_rate_(sample_rate),
      frame_size_(AecFrameSize(config, sample_rate)),
      decimator_(frame_size_),
      matched_filter_(kSubBlockSize, static_cast<size_t>(config.render_buffer_factor),
                      config.poor_excitation_render_limit, config.delay_estimate_smoothing,
                      config.delay_candidate_detection_threshold),
      lag_aggregator_(matched_filter_.GetMaxFilterLag(), config.delay_selection_threshold_initial,
                      config.delay_selection_threshold_converged),
      decimated_(kSubBlockSize) {}

DelayEstimate MatchedFilterDelayEstimator::EstimateDelay(const DownsampledRenderBuffer& render,
                                                         kivocore::span<const float> capture) {
  decimator_.Decimate(capture, decimated_);
  matched_filter_.Update(render, decimated_);
  DelayEstimate estimate = lag_aggregator_.Aggregate(matched_filter_.GetLagEstimates());
  // The lags count decimated samples, so they are scaled back up before anything compares or
  // returns them.
  estimate.delay *= kDownSamplingFactor;

  consistent_count_ = SameDelay(estimate, previous_) ? consistent_count_ + 1 : 0;
  previous_ = estimate;
  // The first answer of a run counts 0, so the restart comes on the 51st repeat. The aggregator
  // keeps its state, and clearing previous_ starts a new run.
  if (consistent_count_ > kConsistencyLimit) Reset(false, false);
  return estimate;
}

void MatchedFilterDelayEstimator::Reset(bool reset_aggregator, bool reset_confidence) {
  if (reset_aggregator) lag_aggregator_.Reset(reset_confidence);
  matched_filter_.Reset();
  previous_ = DelayEstimate::None();
  consistent_count_ = 0;
}

}  // namespace kivo
