#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_delay_estimator.h"

namespace webrtcimported {
namespace {

// Each matched filter covers 32 sub-blocks; neighbouring ones are 24 apart.
constexpr size_t kMatchedFilterWindowSizeSubBlocks = 32;
constexpr size_t kMatchedFilterAlignmentShiftSizeSubBlocks = 24;

size_t SubBlockSize(size_t down_sampling_factor) {
  return down_sampling_factor > 0 ? kBlockSize / down_sampling_factor : kBlockSize;
}

}  // namespace

EchoPathDelayEstimator::EchoPathDelayEstimator(const EchoCanceller3Config& config)
    : down_sampling_factor_(config.delay.down_sampling_factor),
      sub_block_size_(SubBlockSize(config.delay.down_sampling_factor)),
      capture_decimator_(config.delay.down_sampling_factor),
      matched_filter_(DetectOptimization(), sub_block_size_, kMatchedFilterWindowSizeSubBlocks,
                      static_cast<int>(config.delay.num_filters),
                      kMatchedFilterAlignmentShiftSizeSubBlocks,
                      config.delay.down_sampling_factor == 8
                          ? config.render_levels.poor_excitation_render_limit_ds8
                          : config.render_levels.poor_excitation_render_limit,
                      config.delay.delay_estimate_smoothing,
                      config.delay.delay_candidate_detection_threshold),
      matched_filter_lag_aggregator_(matched_filter_.GetMaxFilterLag(),
                                     config.delay.delay_selection_thresholds) {
  decimated_capture_.fill(0.f);
}

void EchoPathDelayEstimator::Reset(bool reset_delay_confidence) {
  matched_filter_lag_aggregator_.Reset(reset_delay_confidence);
  ResetEstimator();
}

void EchoPathDelayEstimator::ResetEstimator() {
  matched_filter_.Reset();
  old_aggregated_lag_ = DelayEstimateRecord();
  consistent_estimate_counter_ = 0;
}

DelayEstimateRecord EchoPathDelayEstimator::EstimateDelay(const DecimatedRenderRing& render_buffer,
                                                          kivocore::span<const float> capture) {
  const kivocore::span<float> decimated(decimated_capture_.data(), sub_block_size_);
  capture_decimator_.Decimate(capture, decimated);
  matched_filter_.Update(render_buffer, decimated);

  DelayEstimateRecord aggregated =
      matched_filter_lag_aggregator_.Aggregate(matched_filter_.GetLagEstimates());
  if (aggregated.quality == DelayEstimateRecord::Quality::kConverged) {
    clockdrift_detector_.Update(static_cast<int32_t>(aggregated.delay));
  }
  aggregated.delay *= down_sampling_factor_;

  consistent_estimate_counter_ =
      old_aggregated_lag_.delay == aggregated.delay ? consistent_estimate_counter_ + 1 : 0;
  old_aggregated_lag_ = aggregated;
  if (consistent_estimate_counter_ > kConsistentEstimatesBeforeRestart) ResetEstimator();
  return aggregated;
}

}  // namespace webrtcimported
