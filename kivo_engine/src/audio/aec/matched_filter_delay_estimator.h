// Estimates the echo delay once per 10 ms capture frame, in samples of the
// 16 kHz-equivalent stream, from the decimated render history and the
// capture frame: matched filters over overlapping lag ranges and a vote over
// their lags.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/decimator.h"
#include "kivo_engine/src/audio/aec/delay_estimate.h"
#include "kivo_engine/src/audio/aec/downsampled_render_buffer.h"
#include "kivo_engine/src/audio/aec/lag_aggregator.h"
#include "kivo_engine/src/audio/aec/matched_filter.h"

namespace kivo {

class MatchedFilterDelayEstimator {
 public:
  static constexpr size_t kSubBlockSize = 40;
  static constexpr size_t kDownSamplingFactor = Decimator::kDownSamplingFactor;
  // More equal answers in a row than this restart the matched filters.
  static constexpr size_t kConsistencyLimit = 50;

  // Throws std::invalid_argument for settings it cannot run (AecFrameSize).
  MatchedFilterDelayEstimator(const AecConfig& config, int sample_rate);
  MatchedFilterDelayEstimator(const MatchedFilterDelayEstimator&) = delete;
  MatchedFilterDelayEstimator& operator=(const MatchedFilterDelayEstimator&) = delete;

  // capture: one 10 ms frame (sample_rate / 100 samples, 16-bit range).
  DelayEstimate EstimateDelay(const DownsampledRenderBuffer& render,
                              kivocore::span<const float> capture);

  void Reset(bool reset_aggregator, bool reset_confidence);
  void Reset(bool reset_confidence) { Reset(true, reset_confidence); }

  int sample_rate() const { return sample_rate_; }
  size_t frame_size() const { return frame_size_; }
  const MatchedFilter& matched_filter() const { return matched_filter_; }

 private:
  const int sample_rate_;
  const size_t frame_size_;
  Decimator decimator_;
  MatchedFilter matched_filter_;
  LagAggregator lag_aggregator_;
  std::vector<float> decimated_;
  DelayEstimate previous_;
  size_t consistent_count_ = 0;
};

}  // namespace kivo
