// Produces the echo path delay, in samples of the lowest band, from the
// down-sampled render history and each capture block: the capture is
// down-sampled, matched against the render by the filter bank, and the lags
// are aggregated into one estimate.
#pragma once

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_drift_detector.h"

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_decimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/clockdrift_detector.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/decimated_render_ring.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/delay_estimate_record.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/lag_aggregator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"
#include "common_util/span.h"

namespace webrtcimported {

class EchoPathDelayEstimator {
 public:
  explicit EchoPathDelayEstimator(const EchoCanceller3Config& config);
  EchoPathDelayEstimator(const EchoPathDelayEstimator&) = delete;
  EchoPathDelayEstimator& operator=(const EchoPathDelayEstimator&) = delete;

  // reset_delay_confidence is passed on to the lag aggregator as its hard
  // reset.
  void Reset(bool reset_delay_confidence);

  // capture is the lowest band of the capture block (64 samples). The delay
  // of the result is in samples of that band.
  DelayEstimateRecord EstimateDelay(const DecimatedRenderRing& render_buffer,
                                    kivocore::span<const float> capture);

  // Verified when either the aggregated estimates step one lag at a time or
  // the matched filters' best lag keeps moving one way; the latter sees a
  // fast drift too, whose votes spread over too many lags to aggregate.
  ClockdriftDetector::Level Clockdrift() const {
    return lag_drift_detector_.Drift() ? ClockdriftDetector::Level::kVerified
                                       : clockdrift_detector_.ClockdriftLevel();
  }

  // Equal results in a row after which the matched filters restart.
  static constexpr size_t kConsistentEstimatesBeforeRestart = 125;
  // Excited blocks in a row in which no filter matches the capture, once a
  // delay had converged, after which the matched filters restart: the echo
  // path moved, and fresh filters find the new lag several times faster than
  // old ones unlearn the old peak. A block is excited when a filter whose
  // window holds the converged lag adapted: render far back in the history
  // alone (the far end pausing) says nothing about the path, and restarting
  // then threw away filters already converging on a new lag.
  static constexpr size_t kUnmatchedBlocksBeforeRestart = 50;
  // Adapted blocks in a row in which the filters whose peak holds the
  // converged lag all predict the capture worse than no prediction, by more
  // than kLostPathExcessError of its energy, after which the matched filters
  // restart too. A disturbed or poorly excited filter does so now and then;
  // one whose path has gone does so block after block, while a speech
  // period that happens to repeat across the old and the new lag still lets
  // it match the capture now and then, which keeps the unmatched count above
  // from ever filling.
  static constexpr int kLostPathBlocks = 12;
  static constexpr float kLostPathExcessError = 0.3f;
  // Blocks after such a restart for a lost path in which a vote for a lag
  // beyond that of a run toward a later lag, cast while another filter finds
  // the run's lag reliably in the same block, neither extends nor breaks the
  // run (see EstimateDelay).
  static constexpr size_t kFreshFilterBlocks = 100;
  // A best lag far beyond the converged one, from a filter whose taps at the
  // converged lag still reach kOldPathTapRatio of its peak, is no sign of a
  // jump: in a long room a filter on an unmoved path lets its peak wander
  // into the tail for a few tenths of a second (its taps at the converged
  // lag near a quarter of the peak, and growing back), while one whose path
  // jumped mostly keeps a few hundredths there by the time its new peak
  // leads. (Where the voice repeats across the jump, the old taps fade over
  // a second instead; a filter whose window does not reach the converged
  // lag and that finds the same lag in the same block then confirms it.)
  // Only a converged lag held for kOldPathSettledBlocks is taken for the
  // path so: one just taken may be a filter's wandering peak itself (an
  // earlier lag the voice's repetition made lead for a moment), and the
  // path's own lag must then win back at once.
  static constexpr float kOldPathTapRatio = 0.1f;
  static constexpr size_t kOldPathSettledBlocks = 500;
  // The first lag to converge may be one that took the lead from an
  // estimate more than a jump's distance later: in a long room a filter's
  // taps stand at a fifth to a half of its peak at every lag, before the
  // direct path too, and in a sustained vowel its peak can settle there for
  // long enough to lead. The path then lies at or before the lag it
  // displaced, and votes for lags up to that one are not taken for the
  // converged path's tail (the tap ratio, met by that floor whatever lag the
  // filter peaks at, cannot tell) until the converged lag has won
  // kOldPathSettledVotes votes since, as many as a run needs to take over:
  // no echo arrives before the direct path.
  static constexpr size_t kOldPathSettledVotes = static_cast<size_t>(LagAggregator::kJumpVotes);
  // A best lag far beyond the converged one from a filter whose window does
  // not reach the converged lag is no sign of a jump either while a filter
  // whose window holds the converged lag but not that one still predicts
  // more than kOldPathPredictingShare of the capture's energy with its taps
  // at the converged lag above kOldPathTapRatio of its peak: a microphone
  // metres from the loudspeaker in a long room hears the tail about as loud
  // as the direct path, and the filters beyond the direct path's window
  // find its reflections (100-170 ms later) reliably for a tenth of a second
  // at a time, while a path that jumped out of the old window leaves the
  // filter that held it predicting little. This holds from the moment a lag
  // converges: the filter holding it is itself the witness.
  static constexpr float kOldPathPredictingShare = 0.5f;
  // Votes of the filter whose window holds the converged lag for one later
  // lag, held out by its taps at the converged lag, with no filter finding
  // the converged lag reliably in between, after which a filter beyond that
  // window peaking at the same lag confirms the vote short of reliable (see
  // EstimateDelay).
  static constexpr size_t kHeldLaterVotes = 5;
  // The share of its own peak that a filter beyond that window has at such a
  // held lag to confirm it after kHeldLaterVotes, its peak elsewhere.
  static constexpr float kConfirmTapRatio = 0.8f;
  // Votes so held out for one later lag, with no filter finding the
  // converged lag reliably in between, after which a vote counts whose
  // filter's taps at the converged lag have fallen below kFadeRatio of
  // theirs at the first of those votes while its peak grew by as much (see
  // EstimateDelay).
  static constexpr size_t kFadeVotes = 10;
  static constexpr float kFadeRatio = 0.9f;
  // Votes so held out or counted for one later lag after which a pause of
  // LagAggregator::kQuietBlocks without a reliable lag takes it (see
  // EstimateDelay).
  static constexpr size_t kHeldLaterPauseVotes = kFadeVotes;
  // A best lag more than a jump's distance but at most kPitchCopyDistance
  // (two of the longest pitch periods) before the converged one, from a
  // filter whose window holds both and whose taps at the converged lag stand
  // at kPitchCopyTapRatio or more of its peak, is a pitch copy of an unmoved
  // path: on a voiced far end such a filter, a few tenths of a second after
  // it restarted, keeps a half to nine tenths of its peak there, and more as
  // it adapts. A path that jumped further earlier can keep its old taps as
  // high for a second where the voice repeats across the jump; the distance
  // keeps those out of the rule. The copies that took the path away stood
  // at nine tenths and more when their run was taken; in long rooms with
  // the microphone metres away a ratio of 0.4 held out earlier peaks the
  // delay needed there (their worst seconds fell by up to 16 dB).
  static constexpr float kPitchCopyTapRatio = 0.8f;
  static constexpr size_t kPitchCopyDistance = 2 * LagAggregator::kPitchAliasDistance;
  // A block without a reliable lag, while a run toward an earlier lag is
  // under way, whose render at the run's lag carries more than
  // kRunRenderRise times the energy it carried at the loudest of the run's
  // votes is no pause in which the run may be taken: a path there, excited
  // that much harder, would have been found. While both talk, the filters
  // fit the near-end speech now and then, at a lag the voice lends them,
  // and a run so built was taken at the next stretch without a reliable
  // lag, the far end speaking on, on a path that had not moved. The votes'
  // level only counts from kRunRenderFloor times the filters' excitation
  // limit: votes cast with the render at that limit tell nothing of the
  // level a path needs to be found.
  static constexpr float kRunRenderRise = 4.f;
  static constexpr float kRunRenderFloor = 10.f;

 private:
  // Restarts the matched filters and forgets the previous estimate.
  void ResetEstimator();
  // The first lag of matched filter `filter`'s window.
  size_t WindowStart(size_t filter) const;
  // Whether matched filter `filter`'s window of lags spans `lag`.
  bool WindowHolds(size_t filter, size_t lag) const;
  // A down-sampled lag as a delay in samples at the full rate.
  size_t DelayInSamples(size_t lag) const;
  // The energy of the render sub-block that a path at `lag` echoes into the
  // capture sub-block the filters match now.
  float RenderEnergyAt(const DecimatedRenderRing& render_buffer, size_t lag) const;

  const size_t down_sampling_factor_;
  const size_t sub_block_size_;
  BlockDecimator capture_decimator_;
  MatchedFilter matched_filter_;
  LagAggregator matched_filter_lag_aggregator_;
  // The render energy per sub-block at which the matched filters stop
  // adapting.
  const float excitation_energy_;
  DelayEstimateRecord old_aggregated_lag_;
  size_t consistent_estimate_counter_ = 0;
  bool converged_seen_ = false;
  size_t unmatched_blocks_ = 0;
  // The converged lag in down-sampled samples (valid once converged_seen_).
  size_t converged_lag_ = 0;
  // Blocks since the converged lag last moved by more than a jump's distance.
  size_t blocks_at_converged_lag_ = 0;
  // Votes for the converged lag since it last moved by more than a jump's
  // distance, counted up to kOldPathSettledVotes.
  size_t votes_at_converged_lag_ = 0;
  // The last aggregated lag, whether one is known, and, when it took the
  // lead before any lag had converged from one more than a jump's distance
  // later, that lag (displaced_lag_valid_).
  size_t leader_lag_ = 0;
  bool leader_seen_ = false;
  bool displaced_lag_valid_ = false;
  size_t displaced_lag_ = 0;
  int lost_path_blocks_ = 0;
  // Blocks in a row without a reliable lag.
  size_t quiet_blocks_ = 0;
  // Blocks since the filters last restarted for a lost path, counted up to
  // kFreshFilterBlocks; kFreshFilterBlocks too once a new lag was taken or a
  // filter found the converged lag reliably since.
  size_t blocks_since_lost_path_ = kFreshFilterBlocks;
  // The later lag the filter whose window holds the converged lag voted for
  // with its vote held out as the converged path's tail, and its held votes
  // for it (within kRunLagSpread) since any filter last found the converged
  // lag reliably.
  size_t held_later_lag_ = 0;
  size_t held_later_votes_ = 0;
  // The filter's taps at the converged lag and its peak at the first of
  // those held votes.
  float held_later_old_tap_ = 0.f;
  float held_later_new_tap_ = 0.f;
  // Whether any filter found a reliable lag since the filters last restarted.
  bool reliable_since_restart_ = false;
  // The lag of the run toward an earlier lag under way, whether one is, and
  // the largest render energy at that lag in the blocks that voted for it.
  size_t run_render_lag_ = 0;
  bool run_render_valid_ = false;
  float run_render_peak_ = 0.f;
  // The matched filter that holds the converged delay, or kNoFocus.
  size_t focus_filter_ = MatchedFilter::kNoFocus;
  // How far, in down-sampled samples, the best filter's lag may be from the
  // converged delay and still hold it.
  static constexpr size_t kFocusLagTolerance = 4;
  ClockdriftDetector clockdrift_detector_;
  EchoDriftDetector lag_drift_detector_{31};
  std::array<float, kBlockSize> decimated_capture_;
  std::array<float, kBlockSize> previous_decimated_capture_;
};

}  // namespace webrtcimported
