#include "audio_effect/src/audio_algorithm/echo_canceller_core/lag_aggregator.h"

#include <algorithm>

namespace webrtcimported {

LagAggregator::LagAggregator(size_t max_filter_lag,
                             EchoCanceller3Config::Delay::DelaySelectionThresholds thresholds,
                             size_t filter_shift, size_t filter_window)
    : histogram_(max_filter_lag + 1, 0),
      thresholds_(thresholds),
      filter_shift_(filter_shift),
      filter_window_(filter_window) {
  histogram_data_.fill(0);
}

void LagAggregator::Reset(bool hard_reset) {
  std::fill(histogram_.begin(), histogram_.end(), 0);
  histogram_data_.fill(0);
  histogram_data_index_ = 0;
  candidate_ = 0;
  run_votes_ = 0;
  challenger_votes_ = 0;
  leader_voted_in_run_ = false;
  quiet_blocks_ = 0;
  if (hard_reset) significant_candidate_found_ = false;
}

DelayEstimateRecord LagAggregator::Aggregate(
    kivocore::span<const MatchedFilter::LagEstimate> lag_estimates, bool old_path_held,
    bool keeps_run, bool supports_run) {
  float best_accuracy = 0.f;
  int best_index = -1;
  for (size_t k = 0; k < lag_estimates.size(); ++k) {
    const auto& estimate = lag_estimates[k];
    if (estimate.updated && estimate.reliable && estimate.accuracy > best_accuracy) {
      best_accuracy = estimate.accuracy;
      best_index = static_cast<int>(k);
    }
  }
  if (best_index < 0) {
    // A block that speaks for the run without a reliable lag of its own
    // (the caller found the old path gone) extends it as its vote would.
    if (supports_run && run_votes_ > 0 && ++run_votes_ >= kJumpVotes) return TakeJump(run_lag_);
    // A jump to an earlier lag is often found in a burst of speech too
    // short for all the run's votes, and when the far end pauses then, the
    // last votes came only after it spoke again, its first words echoed
    // in full. A run of half the votes, toward an earlier lag (where no
    // room's tail lies) while the leader's path went unheard, is taken at
    // the pause instead: a path that had not moved would have been found
    // among those votes.
    // A block in which the caller still finds the leader's path
    // (old_path_held) is no pause: the count starts over.
    quiet_blocks_ = old_path_held ? 0 : std::min(quiet_blocks_ + 1, kQuietBlocks);
    if (quiet_blocks_ >= kQuietBlocks && run_votes_ >= kQuietJumpVotes && run_lag_ < candidate_ &&
        !leader_voted_in_run_) {
      return TakeJump(run_lag_);
    }
    return DelayEstimateRecord();
  }
  quiet_blocks_ = 0;

  // Lags beyond the histogram cannot come from the filters; they are kept
  // out rather than written past it.
  const int lag = static_cast<int>(std::min(lag_estimates[best_index].lag, histogram_.size() - 1));
  const size_t l = static_cast<size_t>(lag);
  const auto distance = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
  // Votes for the leader itself (the old path's filter fading out) neither
  // extend nor break the run; a vote for a third lag breaks it (a run
  // toward an earlier lag lets some pass, below), and so does one from a
  // filter still holding the leader's path, unless it is for the run's own
  // lag: after a jump to a later lag the filter that held the old
  // path finds the new one too while its old taps fade over a second, and
  // its votes then neither extend nor break the run that the filters beyond
  // the old path build. (Letting a few third-lag votes pass took a jumped
  // path sooner, but in long rooms it let the tail's scattered peaks build
  // runs of their own on a path that had not moved.)
  if (old_path_held) {
    if (!keeps_run && (run_votes_ == 0 || distance(l, run_lag_) > kRunLagSpread)) {
      run_votes_ = 0;
      challenger_votes_ = 0;
    }
  } else if (significant_candidate_found_ && distance(l, candidate_) > kJumpLagDistance) {
    // A run toward an earlier lag than the leader's survives a third-lag
    // vote that cannot be its undoing: one for a lag beyond the leader from
    // a filter whose window does not reach the run's lag (the filters beyond
    // a path that jumped earlier find the old path's room tail and the
    // voice's repetitions for a block now and then), or one cast while
    // another filter finds the run's lag in the same block. No reflection
    // comes before the direct path, so in a room whose path has not moved
    // the tail builds no run toward an earlier lag; such votes neither
    // extend nor break the run.
    bool beside_run = false;
    if (run_votes_ > 0 && distance(l, run_lag_) > kRunLagSpread && run_lag_ < candidate_) {
      const size_t first = static_cast<size_t>(best_index) * filter_shift_;
      beside_run = filter_window_ > 0 && l > candidate_ &&
                   (run_lag_ < first || run_lag_ >= first + filter_window_);
      for (size_t k = 0; k < lag_estimates.size() && !beside_run; ++k) {
        const auto& estimate = lag_estimates[k];
        beside_run = static_cast<int>(k) != best_index && estimate.updated && estimate.reliable &&
                     distance(std::min(estimate.lag, histogram_.size() - 1), run_lag_) <=
                         kRunLagSpread;
      }
    }
    // A vote within a pitch period before the lag of a run toward an
    // earlier lag neither extends nor breaks the run either: the filter that
    // finds the jumped path lets its peak hop to where the voice repeats a
    // period earlier, now and then for two or three blocks, and each hop
    // restarted the run while the new path went untaken for a second. Such
    // votes are counted for that lag instead, and it takes the run over
    // with its votes once they outnumber the run's (a run begun a little
    // later, at a lag the voice found for a moment, gives way to the path's
    // own lag without costing it a vote). A later lag, where a room's tail
    // lies, or one further back still breaks the run: a run begun at an
    // alias gives way to the path's own lag so.
    if (!beside_run) {
      if (run_votes_ > 0 && distance(l, run_lag_) <= kRunLagSpread) {
        ++run_votes_;
      } else if (AliasOfRun(l)) {
        challenger_votes_ =
            challenger_votes_ > 0 && distance(l, challenger_lag_) <= kRunLagSpread
                ? challenger_votes_ + 1
                : 1;
        if (challenger_votes_ == 1) challenger_lag_ = l;
        if (challenger_votes_ > run_votes_) {
          run_lag_ = challenger_lag_;
          run_votes_ = challenger_votes_;
          challenger_votes_ = 0;
        }
      } else {
        run_votes_ = 1;
        run_lag_ = l;
        challenger_votes_ = 0;
        leader_voted_in_run_ = false;
      }
    }
  } else if (significant_candidate_found_) {
    leader_voted_in_run_ = true;
  }
  if (run_votes_ >= kJumpVotes) return TakeJump(l);
  // A filter that still holds the leader's path votes for neither lag.
  if (!old_path_held) {
    const int old = histogram_data_[histogram_data_index_];
    --histogram_[old];
    histogram_data_[histogram_data_index_] = lag;
    ++histogram_[lag];
    histogram_data_index_ = (histogram_data_index_ + 1) % kHistorySize;

    // Only the two counts moved: the leader changes only if the new vote
    // overtakes it, or must be searched for when it lost the vote.
    if (old != lag) {
      if (static_cast<size_t>(old) == candidate_) {
        candidate_ = static_cast<size_t>(std::distance(
            histogram_.begin(), std::max_element(histogram_.begin(), histogram_.end())));
      } else if (histogram_[l] > histogram_[candidate_] ||
                 (histogram_[l] == histogram_[candidate_] && l < candidate_)) {
        candidate_ = l;
      }
    }
  }
  const size_t candidate = candidate_;
  const int count = histogram_[candidate];
  significant_candidate_found_ = significant_candidate_found_ || count > thresholds_.converged;
  if (count > thresholds_.converged ||
      (count > thresholds_.initial && !significant_candidate_found_)) {
    return DelayEstimateRecord(significant_candidate_found_
                                   ? DelayEstimateRecord::Quality::kConverged
                                   : DelayEstimateRecord::Quality::kInitial,
                               candidate);
  }
  return DelayEstimateRecord();
}

DelayEstimateRecord LagAggregator::TakeJump(size_t lag) {
  // Every vote of the history goes to the new lag.
  std::fill(histogram_.begin(), histogram_.end(), 0);
  histogram_data_.fill(static_cast<int>(lag));
  histogram_[lag] = static_cast<int>(kHistorySize);
  candidate_ = lag;
  run_votes_ = 0;
  challenger_votes_ = 0;
  return DelayEstimateRecord(DelayEstimateRecord::Quality::kConverged, candidate_);
}

}  // namespace webrtcimported
