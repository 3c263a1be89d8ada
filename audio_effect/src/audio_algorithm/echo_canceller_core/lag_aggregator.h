// Produces the aggregated echo path lag: the best lag of each capture block
// votes in a histogram over the last 250 votes, and a lag is reported once
// its count clearly leads. A lag far from the leader that wins a run of
// consecutive votes is a new echo path (the delay jumped): the history is then handed to
// it at once instead of being outvoted over a second.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/delay_estimate_record.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"
#include "common_util/span.h"

namespace webrtcimported {

class LagAggregator {
 public:
  static constexpr size_t kHistorySize = 250;
  // Consecutive votes, each within kRunLagSpread of the first, for a lag
  // more than kJumpLagDistance from a significant leader to take over.
  static constexpr int kJumpVotes = 20;
  static constexpr size_t kJumpLagDistance = 48;
  static constexpr size_t kRunLagSpread = 2;
  // The longest pitch period of a voice (12 ms): a filter on a path that
  // jumped lets its peak hop to a lag up to a period or so earlier, where
  // the voice repeats itself.
  static constexpr size_t kPitchAliasDistance = 48;
  // A run toward an earlier lag with kQuietJumpVotes, and no vote for the
  // leader since it began, takes over once kQuietBlocks pass without a
  // reliable vote (the far end pausing).
  static constexpr int kQuietJumpVotes = 10;
  static constexpr int kQuietBlocks = 35;

  // max_filter_lag is the largest lag in down-sampled samples. Filter k's
  // window covers the lags from k * filter_shift on, filter_window of them;
  // a window of 0 leaves the windows unknown.
  LagAggregator(size_t max_filter_lag,
                EchoCanceller3Config::Delay::DelaySelectionThresholds thresholds,
                size_t filter_shift = 0, size_t filter_window = 0);
  LagAggregator(const LagAggregator&) = delete;
  LagAggregator& operator=(const LagAggregator&) = delete;

  // A hard reset also forgets that a lag was ever found significant.
  void Reset(bool hard_reset);

  // The leading lag in down-sampled samples, or no estimate when none
  // qualifies. A vote from a filter that still holds the leader's path
  // (old_path_held) is no vote, and it ends a run for another lag: in a long
  // room a filter whose path has not moved lets its peak wander into the
  // tail now and then, while a path that jumped leaves nothing at the old
  // lag. With keeps_run such a vote neither extends nor ends the run: the
  // only filter that judged the old path held peaks at the run's lag itself.
  // With supports_run (the caller found the old path gone and a filter
  // predicting most of the capture through a peak at the run's lag), a block
  // without a reliable lag extends the run under way as its vote would, and
  // adds nothing to the histogram. A block without a reliable lag but with
  // old_path_held (the caller still finds the leader's path) is no pause:
  // the count of quiet blocks toward taking a run starts over.
  DelayEstimateRecord Aggregate(kivocore::span<const MatchedFilter::LagEstimate> lag_estimates,
                                bool old_path_held = false, bool keeps_run = false,
                                bool supports_run = false);

  // Whether a run of votes away from the leader is under way at lag.
  bool RunHolds(size_t lag) const {
    return run_votes_ > 0 && (lag > run_lag_ ? lag - run_lag_ : run_lag_ - lag) <= kRunLagSpread;
  }

  // The first lag of the run of votes away from the leader, while one is
  // under way toward an earlier lag than the leader's.
  bool EarlierRunLag(size_t* lag) const {
    if (run_votes_ == 0 || run_lag_ >= candidate_) return false;
    *lag = run_lag_;
    return true;
  }

  // Whether a run is under way at lag, or lag lies within a pitch period
  // before the lag of a run toward an earlier lag than the leader's.
  bool RunOrItsAliasHolds(size_t lag) const { return RunHolds(lag) || AliasOfRun(lag); }

  // Hands every vote of the history to lag, reporting it converged: for a
  // new path the caller found while no vote can come (the far end pausing).
  DelayEstimateRecord TakeOver(size_t lag) {
    return TakeJump(std::min(lag, histogram_.size() - 1));
  }

  // Vote counts per lag; lag 0 starts each round of 250 votes by going
  // negative, the history being full of lag 0.
  kivocore::span<const int> Histogram() const { return histogram_; }

 private:
  // Hands every vote of the history to lag.
  DelayEstimateRecord TakeJump(size_t lag);

  // Whether lag lies within a pitch period before the lag of a run toward an
  // earlier lag than the leader's.
  bool AliasOfRun(size_t lag) const {
    return run_votes_ > 0 && run_lag_ < candidate_ && lag + kRunLagSpread < run_lag_ &&
           run_lag_ - lag <= kPitchAliasDistance;
  }

  std::vector<int> histogram_;
  // The lowest lag with the highest count, kept up to date vote by vote.
  size_t candidate_ = 0;
  std::array<int, kHistorySize> histogram_data_;
  size_t histogram_data_index_ = 0;
  bool significant_candidate_found_ = false;
  // The run of votes away from the leader: its first lag and its length.
  size_t run_lag_ = 0;
  int run_votes_ = 0;
  // The run's challenger, for a run toward an earlier lag: the lag last
  // voted for within a pitch period before the run's, and its votes since
  // (votes for the run's own lag between them do not reset it).
  size_t challenger_lag_ = 0;
  int challenger_votes_ = 0;
  // Whether the leader got a vote since the run began (a flag, not a count:
  // the leader's votes go on for the whole call), and the blocks since the
  // last reliable vote.
  bool leader_voted_in_run_ = false;
  int quiet_blocks_ = 0;
  const EchoCanceller3Config::Delay::DelaySelectionThresholds thresholds_;
  const size_t filter_shift_;
  const size_t filter_window_;
};

}  // namespace webrtcimported
