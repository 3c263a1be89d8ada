/*
 * Lets the most accurate reliable matched filter vote for its lag on each call, and reports the
 * most voted lag once it has enough votes. Until a count first passes the converged threshold a
 * lower one may suffice, for a coarse estimate.
 */
#include "kivo_engine/src/audio/aec/lag_aggregator.h"

#include <algorithm>
#include <cassert>

namespace kivo {

LagAggregator::LagAggregator(size_t max_filter_lag, int threshold_initial, int threshold_converged)
    : threshold_initial_(threshold_initial),
      threshold_converged_(threshold_converged),
      histogram_(max_filter_lag + 1, 0) {}

void LagAggregator::Reset(bool hard_reset) {
  std::fill(histogram_.begin(), histogram_.end(), 0);
  history_.fill(0);
  history_index_ = 0;
  // A soft reset drops the votes but keeps the flag, so coarse estimates stay off.
  if (hard_reset) significant_candidate_found_ = false;
}

DelayEstimate LagAggregator::Aggregate(const std::vector<MatchedFilter::LagEstimate>& estimates) {
  int best = -1;
  float best_accuracy = 0.f;
  for (size_t k = 0; k < estimates.size(); ++k) {
    const MatchedFilter::LagEstimate& e = estimates[k];
    if (e.updated && e.reliable && e.accuracy > best_accuracy) {
      best_accuracy = e.accuracy;
      best = static_cast<int>(k);
    }
  }
  // Without a usable lag nothing is voted and no earlier peak is repeated.
  if (best < 0) return DelayEstimate::None();

  const int lag = static_cast<int>(estimates[static_cast<size_t>(best)].lag);
  assert(lag >= 0 && static_cast<size_t>(lag) < histogram_.size());
  // The outgoing vote must leave its bin before its slot is overwritten.
  --histogram_[static_cast<size_t>(history_[history_index_])];
  history_[history_index_] = lag;
  ++histogram_[static_cast<size_t>(lag)];
  history_index_ = (history_index_ + 1) % kHistorySize;

  // On a tie max_element answers the first peak, the smallest lag.
  const auto peak = std::max_element(histogram_.begin(), histogram_.end());
  const int candidate = static_cast<int>(peak - histogram_.begin());
  const int count = *peak;
  // Set before the test, so the call that crosses the threshold already answers kRefined. With
  // thresholds 5 and 20, a count of 6 is coarse at first, 21 is refined, and a later 10 gives
  // none.
  significant_candidate_found_ = significant_candidate_found_ || count > threshold_converged_;
  if (count > threshold_converged_ ||
      (count > threshold_initial_ && !significant_candidate_found_)) {
    return DelayEstimate::Of(
        significant_candidate_found_ ? DelayEstimate::kRefined : DelayEstimate::kCoarse,
        static_cast<uint64_t>(candidate));
  }
  return DelayEstimate::None();
}

}  // namespace kivo
