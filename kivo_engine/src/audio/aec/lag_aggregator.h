// Turns the matched filters' lag estimates into one delay by a vote over the
// lags chosen in the last 100 frames.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "kivo_engine/src/audio/aec/delay_estimate.h"
#include "kivo_engine/src/audio/aec/matched_filter.h"

namespace kivo {

class LagAggregator {
 public:
  static constexpr size_t kHistorySize = 100;

  // max_filter_lag: the largest lag an estimate can hold.
  LagAggregator(size_t max_filter_lag, int threshold_initial, int threshold_converged);
  LagAggregator(const LagAggregator&) = delete;
  LagAggregator& operator=(const LagAggregator&) = delete;

  // The voted delay in decimated samples, or none while no candidate has
  // enough votes. A hard reset also forgets that a candidate once
  // converged.
  DelayEstimate Aggregate(const std::vector<MatchedFilter::LagEstimate>& estimates);
  void Reset(bool hard_reset);

 private:
  const int threshold_initial_;
  const int threshold_converged_;
  std::vector<int> histogram_;
  std::array<int, kHistorySize> history_{};
  size_t history_index_ = 0;
  bool significant_candidate_found_ = false;
};

}  // namespace kivo
