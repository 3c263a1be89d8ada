#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_delay_estimator.h"

#include <algorithm>

namespace webrtcimported {
namespace {

// Each matched filter covers 32 sub-blocks; neighbouring ones are 24 apart.
constexpr size_t kMatchedFilterWindowSizeSubBlocks = 32;
constexpr size_t kMatchedFilterAlignmentShiftSizeSubBlocks = 24;

size_t SubBlockSize(size_t down_sampling_factor) {
  return down_sampling_factor > 0 ? kBlockSize / down_sampling_factor : kBlockSize;
}

size_t LagDistance(size_t a, size_t b) { return a > b ? a - b : b - a; }

// The render level under which the matched filters do not adapt.
float ExcitationLimit(const EchoCanceller3Config& config) {
  return config.delay.down_sampling_factor == 8
             ? config.render_levels.poor_excitation_render_limit_ds8
             : config.render_levels.poor_excitation_render_limit;
}

}  // namespace

EchoPathDelayEstimator::EchoPathDelayEstimator(const EchoCanceller3Config& config)
    : down_sampling_factor_(config.delay.down_sampling_factor),
      sub_block_size_(SubBlockSize(config.delay.down_sampling_factor)),
      capture_decimator_(config.delay.down_sampling_factor),
      matched_filter_(DetectMatchedFilterOptimization(), sub_block_size_,
                      kMatchedFilterWindowSizeSubBlocks, static_cast<int>(config.delay.num_filters),
                      kMatchedFilterAlignmentShiftSizeSubBlocks, ExcitationLimit(config),
                      config.delay.delay_estimate_smoothing,
                      config.delay.delay_candidate_detection_threshold, sub_block_size_),
      matched_filter_lag_aggregator_(matched_filter_.GetMaxFilterLag(),
                                     config.delay.delay_selection_thresholds,
                                     kMatchedFilterAlignmentShiftSizeSubBlocks * sub_block_size_,
                                     kMatchedFilterWindowSizeSubBlocks * sub_block_size_),
      excitation_energy_(static_cast<float>(sub_block_size_) * ExcitationLimit(config) *
                         ExcitationLimit(config)) {
  decimated_capture_.fill(0.f);
  previous_decimated_capture_.fill(0.f);
}

void EchoPathDelayEstimator::Reset(bool reset_delay_confidence) {
  matched_filter_lag_aggregator_.Reset(reset_delay_confidence);
  if (reset_delay_confidence) {
    lag_drift_detector_.Reset();
    converged_seen_ = false;
    leader_seen_ = false;
    displaced_lag_valid_ = false;
  }
  blocks_since_lost_path_ = kFreshFilterBlocks;
  ResetEstimator();
}

void EchoPathDelayEstimator::ResetEstimator() {
  matched_filter_.Reset();
  focus_filter_ = MatchedFilter::kNoFocus;
  old_aggregated_lag_ = DelayEstimateRecord();
  consistent_estimate_counter_ = 0;
  unmatched_blocks_ = 0;
  lost_path_blocks_ = 0;
  quiet_blocks_ = 0;
  reliable_since_restart_ = false;
}

size_t EchoPathDelayEstimator::WindowStart(size_t filter) const {
  return filter * kMatchedFilterAlignmentShiftSizeSubBlocks * sub_block_size_;
}

bool EchoPathDelayEstimator::WindowHolds(size_t filter, size_t lag) const {
  const size_t start = WindowStart(filter);
  return lag >= start && lag < start + kMatchedFilterWindowSizeSubBlocks * sub_block_size_;
}

float EchoPathDelayEstimator::RenderEnergyAt(const DecimatedRenderRing& render_buffer,
                                             size_t lag) const {
  // The filters predict capture sample i of the sub-block from the render
  // at lag - 1 - i (the look-ahead being a sub-block); a lag within the
  // look-ahead reaches back to the current sub-block only.
  float energy = 0.f;
  for (size_t j = lag > sub_block_size_ ? lag - sub_block_size_ : 0; j < lag; ++j) {
    const float v = render_buffer.buffer[static_cast<size_t>(
        render_buffer.OffsetIndex(render_buffer.read, static_cast<int>(j)))];
    energy += v * v;
  }
  return energy;
}

size_t EchoPathDelayEstimator::DelayInSamples(size_t lag) const {
  // Lags below the look-ahead lead the capture: no delay.
  return (lag > sub_block_size_ ? lag - sub_block_size_ : 0) * down_sampling_factor_;
}

DelayEstimateRecord EchoPathDelayEstimator::EstimateDelay(const DecimatedRenderRing& render_buffer,
                                                          kivocore::span<const float> capture) {
  const kivocore::span<float> decimated(decimated_capture_.data(), sub_block_size_);
  capture_decimator_.Decimate(capture, decimated);
  // The filters match the previous capture sub-block against a window that
  // starts at the current render sub-block, so that an echo without delay
  // still lies a sub-block into them. Without a current render sub-block (an
  // underrun) there is nothing to match.
  const bool current_render = render_buffer.read != render_buffer.write;
  // The energy of the capture sub-block the filters predict.
  float capture_energy = 0.f;
  for (size_t i = 0; i < sub_block_size_; ++i) {
    capture_energy += previous_decimated_capture_[i] * previous_decimated_capture_[i];
  }
  if (current_render) {
    matched_filter_.Update(
        render_buffer,
        kivocore::span<const float>(previous_decimated_capture_.data(), sub_block_size_),
        focus_filter_);
  }
  std::copy(decimated.begin(), decimated.end(), previous_decimated_capture_.begin());
  focus_filter_ = MatchedFilter::kNoFocus;
  if (!current_render) return DelayEstimateRecord();

  const kivocore::span<const MatchedFilter::LagEstimate> lags = matched_filter_.GetLagEstimates();
  // The most accurate reliable lag of this block, in samples.
  int best_lag = -1;
  size_t best_filter = MatchedFilter::kNoFocus;
  float best_accuracy = 0.f;
  for (size_t k = 0; k < lags.size(); ++k) {
    const auto& estimate = lags[k];
    if (estimate.updated && estimate.reliable && estimate.accuracy > best_accuracy) {
      best_accuracy = estimate.accuracy;
      best_lag = static_cast<int>(estimate.lag * down_sampling_factor_);
      best_filter = k;
    }
  }
  lag_drift_detector_.Update(best_lag);
  ++blocks_at_converged_lag_;
  if (blocks_since_lost_path_ < kFreshFilterBlocks) ++blocks_since_lost_path_;
  if (converged_seen_ && best_filter != MatchedFilter::kNoFocus &&
      votes_at_converged_lag_ < kOldPathSettledVotes) {
    const size_t lag = lags[best_filter].lag;
    const size_t from_converged = LagDistance(lag, converged_lag_);
    if (from_converged <= kFocusLagTolerance) ++votes_at_converged_lag_;
  }
  bool excited = false;
  bool old_peak_adapted = false;
  float old_peak_accuracy = 0.f;
  if (converged_seen_) {
    for (size_t k = 0; k < lags.size(); ++k) {
      const auto& estimate = lags[k];
      if (!estimate.updated) continue;
      excited = excited || WindowHolds(k, converged_lag_);
      const size_t from_converged = LagDistance(estimate.lag, converged_lag_);
      if (from_converged <= kFocusLagTolerance) {
        old_peak_accuracy =
            old_peak_adapted ? std::max(old_peak_accuracy, estimate.accuracy) : estimate.accuracy;
        old_peak_adapted = true;
        // Any filter finding the converged lag reliably shows the old path
        // still there: the held votes for a later lag count anew, and the
        // path was not lost after all.
        if (estimate.reliable) {
          held_later_votes_ = 0;
          blocks_since_lost_path_ = kFreshFilterBlocks;
        }
      }
    }
  }
  if (best_filter != MatchedFilter::kNoFocus) {
    unmatched_blocks_ = 0;
    reliable_since_restart_ = true;
  } else if (excited) {
    ++unmatched_blocks_;
  }
  // The accuracy is the capture energy less the squared prediction error.
  if (old_peak_adapted && capture_energy > 0.f) {
    lost_path_blocks_ = old_peak_accuracy < -kLostPathExcessError * capture_energy
                            ? lost_path_blocks_ + 1
                            : 0;
  }
  bool old_path_held = false;
  // Whether the only witnesses for old_path_held peak at the run's lag.
  bool run_witnessed = false;
  if (converged_seen_ && best_filter != MatchedFilter::kNoFocus) {
    // Only a later lag can be the tail's.
    const size_t lag = lags[best_filter].lag;
    if (lag > converged_lag_ + LagAggregator::kJumpLagDistance) {
      const bool best_holds_converged = WindowHolds(best_filter, converged_lag_);
      if (best_holds_converged) {
        const bool displaced_path = displaced_lag_valid_ &&
                                    votes_at_converged_lag_ < kOldPathSettledVotes &&
                                    lag <= displaced_lag_ + kFocusLagTolerance;
        old_path_held =
            blocks_at_converged_lag_ >= kOldPathSettledBlocks && !displaced_path &&
            matched_filter_.TapMagnitudeNear(best_filter, converged_lag_, kFocusLagTolerance) >
                kOldPathTapRatio * matched_filter_.TapMagnitudeNear(best_filter, lag, 0);
        // After a jump to a later lag the filter's taps at the converged lag
        // fade while its new peak grows, where a long room's wandering peak
        // leaves them standing, growing back as the peak returns: once
        // kFadeVotes votes for one later lag have been held out, with no
        // filter finding the converged lag reliably in between, a vote whose
        // taps at the converged lag have fallen below kFadeRatio of theirs
        // at the first of those votes, and whose peak has grown by as much,
        // counts.
        if (old_path_held) {
          const float old_tap =
              matched_filter_.TapMagnitudeNear(best_filter, converged_lag_, kFocusLagTolerance);
          const float new_tap = matched_filter_.TapMagnitudeNear(best_filter, lag, 0);
          if (held_later_votes_ > 0 &&
              LagDistance(lag, held_later_lag_) <= LagAggregator::kRunLagSpread) {
            ++held_later_votes_;
          } else {
            held_later_votes_ = 1;
            held_later_lag_ = lag;
            held_later_old_tap_ = old_tap;
            held_later_new_tap_ = new_tap;
          }
          old_path_held = held_later_votes_ < kFadeVotes ||
                          old_tap >= kFadeRatio * held_later_old_tap_ ||
                          kFadeRatio * new_tap <= held_later_new_tap_;
        }
      } else {
        for (size_t k = 0; k < lags.size() && !old_path_held; ++k) {
          if (!lags[k].updated || !WindowHolds(k, converged_lag_) || WindowHolds(k, lag)) continue;
          const bool holds_old =
              lags[k].accuracy > kOldPathPredictingShare * capture_energy &&
              matched_filter_.TapMagnitudeNear(k, converged_lag_, kFocusLagTolerance) >
                  kOldPathTapRatio * matched_filter_.TapMagnitudeNear(k, lags[k].lag, 0);
          // A witness whose own peak is at the lag of a run toward an
          // earlier lag predicts the capture through that new path, its old
          // taps not yet faded (after a jump to an earlier lag the filter
          // whose window holds both lags keeps them above a tenth of its new
          // peak for a while). Its block is still no vote, but no sign that
          // the old path holds either: it must not undo the run. So too a
          // witness whose peak has hopped a pitch period before the run's
          // lag, where the voice repeats itself.
          if (holds_old && lags[k].lag + LagAggregator::kJumpLagDistance < converged_lag_ &&
              matched_filter_lag_aggregator_.RunOrItsAliasHolds(lags[k].lag)) {
            run_witnessed = true;
          } else {
            old_path_held = holds_old;
          }
        }
        // Only such witnesses: the block is held out of the histogram, the
        // run kept.
        if (old_path_held) {
          run_witnessed = false;
        } else {
          old_path_held = run_witnessed;
        }
      }
      // A second filter finding the same lag reliably in the same block, one
      // of the two with a window that does not reach the converged lag,
      // confirms it: that filter cannot be peaking in the converged path's
      // tail within its own window. Once the filter whose window holds the
      // converged lag has had kHeldLaterVotes of its votes for this lag held
      // out so, and no filter has found the converged lag reliably since,
      // the peak of a filter beyond it at this lag confirms it even short of
      // reliable: after a jump to a later lag the filter that held the old
      // path finds the new lag within a few tenths of a second but keeps its
      // old taps above kOldPathTapRatio of its new peak for a second, while
      // the filter beyond adapts toward the new path with its prediction
      // marred by what it has yet to unlearn, so that until it became
      // reliable almost none of the votes counted. In a long room whose path
      // has not moved, the converged lag is found again between the
      // wandering peaks, and a filter beyond peaks at the first lags of its
      // window, where the tail of the earlier lags is loudest: a peak there
      // confirms nothing short of reliable.
      const bool held_long_enough = best_holds_converged && held_later_votes_ >= kHeldLaterVotes;
      for (size_t k = 0; k < lags.size() && old_path_held; ++k) {
        const auto& estimate = lags[k];
        const size_t apart = LagDistance(estimate.lag, lag);
        const size_t start = WindowStart(k);
        const bool confirms =
            estimate.reliable ||
            (held_long_enough && estimate.lag >= start + LagAggregator::kJumpLagDistance);
        // So too, once the votes have been held that long, a filter beyond
        // whose taps at this lag, clear of its window's start, stand near its
        // own peak: after a jump to a later lag the voice repeating across
        // the new path lets the fresh filter's peak wander among the new
        // path's later lags for half a second, its taps at the new lag
        // growing as high meanwhile.
        const bool near_peak =
            held_long_enough && WindowHolds(k, lag) &&
            lag >= start + LagAggregator::kJumpLagDistance &&
            matched_filter_.TapMagnitudeNear(k, lag, kFocusLagTolerance) >=
                kConfirmTapRatio * matched_filter_.TapMagnitudeNear(k, estimate.lag, 0);
        old_path_held = k == best_filter || !estimate.updated ||
                        ((!confirms || apart > kFocusLagTolerance) && !near_peak) ||
                        (best_holds_converged && WindowHolds(k, converged_lag_));
      }
      // While no filter whose window holds the converged lag adapts (the
      // render there too quiet: a soft far end between words), the capture
      // is the room's tail of what was rendered before, and a filter beyond
      // the converged lag matches it reliably at a lag that recedes with the
      // render. Its tap there stays below the converged path's own, where a
      // path that jumped has grown many times over the old path's fading
      // taps.
      if (!excited && !old_path_held) {
        float converged_tap = 0.f;
        for (size_t k = 0; k < lags.size(); ++k) {
          converged_tap =
              std::max(converged_tap,
                       matched_filter_.TapMagnitudeNear(k, converged_lag_, kFocusLagTolerance));
        }
        old_path_held = matched_filter_.TapMagnitudeNear(best_filter, lag, 0) < converged_tap;
      }
    }
  }
  // A best lag a few pitch periods before the converged one
  // (kPitchCopyDistance at most), from a filter whose window holds both and
  // whose taps at the converged lag still stand at kPitchCopyTapRatio or more
  // of its peak, is no vote either: on a voiced far end a filter on an
  // unmoved path lets its peak settle where the voice repeats a few periods
  // earlier for a second or more (after a restart above all, while its taps
  // at the path grow back), and its votes built a run that took the path
  // away.
  if (converged_seen_ && best_filter != MatchedFilter::kNoFocus && !old_path_held) {
    const size_t lag = lags[best_filter].lag;
    old_path_held =
        lag + LagAggregator::kJumpLagDistance < converged_lag_ &&
        lag + kPitchCopyDistance >= converged_lag_ && WindowHolds(best_filter, converged_lag_) &&
        matched_filter_.TapMagnitudeNear(best_filter, converged_lag_, kFocusLagTolerance) >=
            kPitchCopyTapRatio * matched_filter_.TapMagnitudeNear(best_filter, lag, 0);
  }
  // A block without a reliable lag while a run toward an earlier lag is
  // under way, in which a filter whose window holds both lags has larger
  // taps at the converged lag than at the run's, still holds the old path:
  // it is no pause in which the run may be taken. While both talk, the
  // filters' lags stop being reliable, and a run that near-end speech built
  // at an earlier lag was taken so while the filter holding the path kept
  // peaking there; a path that jumped leaves that filter's old taps at a
  // few hundredths to a quarter of those at the run's lag by the pause.
  size_t earlier_run_lag = 0;
  if (converged_seen_ && best_filter == MatchedFilter::kNoFocus &&
      matched_filter_lag_aggregator_.EarlierRunLag(&earlier_run_lag)) {
    for (size_t k = 0; k < lags.size() && !old_path_held; ++k) {
      if (!WindowHolds(k, converged_lag_) || !WindowHolds(k, earlier_run_lag)) continue;
      old_path_held = matched_filter_.TapMagnitudeNear(k, converged_lag_, kFocusLagTolerance) >=
                      matched_filter_.TapMagnitudeNear(k, earlier_run_lag, kFocusLagTolerance);
    }
    // Nor is one whose render at the run's lag is far louder than at the
    // run's votes (see kRunRenderRise).
    if (!old_path_held && run_render_valid_ && run_render_lag_ == earlier_run_lag &&
        run_render_peak_ > kRunRenderFloor * excitation_energy_) {
      old_path_held =
          RenderEnergyAt(render_buffer, earlier_run_lag) > kRunRenderRise * run_render_peak_;
    }
  }
  // A block without a reliable lag while a run toward an earlier lag is
  // under way: where the voice repeats across the jump, the filter whose
  // window holds both lags keeps part of the old path's taps for a second,
  // and its prediction through the new peak stays short of reliable. The
  // block speaks for the run when one filter with its peak at the run's lag
  // predicts most of the capture, none predicts it through a peak at the
  // converged lag, and one whose window holds the converged lag but not the
  // run's predicts it worse than no prediction: the old path has gone. (A
  // voice repeating within one filter's window makes its peak wander to an
  // earlier lag on a path that has not moved; a filter beside it that holds
  // the path only is the witness.)
  bool supports_run = false;
  if (converged_seen_ && best_filter == MatchedFilter::kNoFocus && excited &&
      capture_energy > 0.f) {
    size_t run_filter = MatchedFilter::kNoFocus;
    bool old_path_predicts = false;
    for (size_t k = 0; k < lags.size(); ++k) {
      const auto& estimate = lags[k];
      if (!estimate.updated) continue;
      const size_t from_converged = LagDistance(estimate.lag, converged_lag_);
      old_path_predicts =
          old_path_predicts || (from_converged <= kFocusLagTolerance && estimate.accuracy > 0.f);
      if (estimate.lag + LagAggregator::kJumpLagDistance < converged_lag_ &&
          matched_filter_lag_aggregator_.RunHolds(estimate.lag) &&
          estimate.accuracy > kOldPathPredictingShare * capture_energy) {
        run_filter = k;
      }
    }
    if (run_filter != MatchedFilter::kNoFocus && !old_path_predicts) {
      const size_t run_lag = lags[run_filter].lag;
      for (size_t k = 0; k < lags.size() && !supports_run; ++k) {
        supports_run = lags[k].updated && WindowHolds(k, converged_lag_) &&
                       !WindowHolds(k, run_lag) && lags[k].accuracy < 0.f;
      }
    }
  }
  // In the first kFreshFilterBlocks after the filters restarted for a lost
  // path, a vote for a lag beyond that of a run toward a later lag, cast
  // while another filter finds the run's lag reliably in the same block,
  // neither extends nor breaks the run: it is held out of the histogram.
  // The old path's filter had predicted an echo into a capture without one
  // (the far end speaking again after a near pause, its echo still on the
  // way through the new path), and the filter beyond the new path's window,
  // fresh from the restart, peaks for a block at the first lags of its
  // window, where the new path's tail lies or the voice repeats itself,
  // while the filter holding the new lag finds it. That vote broke a run
  // toward the new lag short of its count; taken a few blocks later, the
  // new lag left the second from a second after the jump at 21 dB. Kept up
  // for longer, the rule let runs of a long room's tail survive so where
  // the filters lose the path now and then with the microphone metres away
  // (a worst second 13 dB lower).
  bool keeps_run = run_witnessed && old_path_held;
  if (blocks_since_lost_path_ < kFreshFilterBlocks && best_filter != MatchedFilter::kNoFocus &&
      !old_path_held) {
    const size_t lag = lags[best_filter].lag;
    for (size_t k = 0; k < lags.size() && !keeps_run; ++k) {
      keeps_run = k != best_filter && lags[k].updated && lags[k].reliable &&
                  lags[k].lag > converged_lag_ + LagAggregator::kJumpLagDistance &&
                  lag > lags[k].lag + LagAggregator::kRunLagSpread &&
                  matched_filter_lag_aggregator_.RunHolds(lags[k].lag);
    }
    old_path_held = keeps_run;
  }
  DelayEstimateRecord aggregated =
      matched_filter_lag_aggregator_.Aggregate(lags, old_path_held, keeps_run, supports_run);
  // A pause of kQuietBlocks after the filter whose window holds the
  // converged lag voted kHeldLaterPauseVotes times for one later lag, with no
  // filter finding the converged lag reliably in between, takes that lag
  // when the filter still peaks there through the pause and a filter whose
  // window does not reach the converged lag peaks there too: where the voice
  // repeats across a jump to a later lag, the burst of speech in which the
  // filters find the new lag can end before a run of votes is complete, and
  // the far end's next words were echoed in full until it was. A long
  // room's wandering peak gives way to the converged lag between its votes,
  // and the count starts over; a filter beyond that peaks at the first lags
  // of its window, where the tail of the earlier lags is loudest, witnesses
  // nothing.
  quiet_blocks_ = best_filter == MatchedFilter::kNoFocus ? quiet_blocks_ + 1 : 0;
  if (converged_seen_ && !aggregated.has_estimate && held_later_votes_ >= kHeldLaterPauseVotes &&
      quiet_blocks_ == static_cast<size_t>(LagAggregator::kQuietBlocks)) {
    bool path_filter_there = false;
    bool beyond_there = false;
    for (size_t k = 0; k < lags.size(); ++k) {
      if (LagDistance(lags[k].lag, held_later_lag_) > kFocusLagTolerance) continue;
      if (WindowHolds(k, converged_lag_)) {
        path_filter_there = true;
      } else if (lags[k].lag >= WindowStart(k) + LagAggregator::kJumpLagDistance &&
                 matched_filter_.TapMagnitudeNear(k, lags[k].lag, 0) > 0.f) {
        beyond_there = true;
      }
    }
    if (path_filter_there && beyond_there) {
      aggregated = matched_filter_lag_aggregator_.TakeOver(held_later_lag_);
    }
  }
  // The render's level at the lag of a run toward an earlier lag, at the
  // loudest of its votes.
  size_t run_lag = 0;
  if (matched_filter_lag_aggregator_.EarlierRunLag(&run_lag)) {
    if (!run_render_valid_ || run_lag != run_render_lag_) {
      run_render_valid_ = true;
      run_render_lag_ = run_lag;
      run_render_peak_ = 0.f;
    }
    if (best_filter != MatchedFilter::kNoFocus &&
        LagDistance(lags[best_filter].lag, run_lag) <= LagAggregator::kRunLagSpread) {
      run_render_peak_ = std::max(run_render_peak_, RenderEnergyAt(render_buffer, run_lag));
    }
  } else {
    run_render_valid_ = false;
  }
  if (aggregated.has_estimate) {
    const size_t moved = LagDistance(aggregated.delay, leader_lag_);
    if (!leader_seen_ || moved > LagAggregator::kJumpLagDistance) {
      displaced_lag_valid_ = leader_seen_ && !converged_seen_ && aggregated.delay < leader_lag_;
      displaced_lag_ = leader_lag_;
      leader_lag_ = aggregated.delay;
      leader_seen_ = true;
    }
  }
  if (aggregated.has_estimate && aggregated.quality == DelayEstimateRecord::Quality::kConverged) {
    const size_t moved = LagDistance(aggregated.delay, converged_lag_);
    if (!converged_seen_ || moved > LagAggregator::kJumpLagDistance) {
      blocks_at_converged_lag_ = 0;
      votes_at_converged_lag_ = 0;
      held_later_votes_ = 0;
      blocks_since_lost_path_ = kFreshFilterBlocks;
    }
    converged_seen_ = true;
    converged_lag_ = aggregated.delay;
    clockdrift_detector_.Update(static_cast<int32_t>(aggregated.delay));
    // A converged delay that this block's best filter confirms: the next
    // block adapts that filter and only one other, in turn. The first block
    // in which it stops predicting the capture (a path change) sends every
    // filter back to adapting. A delay in the part of the window a
    // neighbouring filter shares keeps them all adapting, so that a drifting
    // delay finds the neighbour converged when it leaves this window.
    if (best_filter != MatchedFilter::kNoFocus) {
      const size_t lag = lags[best_filter].lag;
      const size_t distance = LagDistance(lag, aggregated.delay);
      const size_t shift = kMatchedFilterAlignmentShiftSizeSubBlocks * sub_block_size_;
      const size_t overlap =
          (kMatchedFilterWindowSizeSubBlocks - kMatchedFilterAlignmentShiftSizeSubBlocks) *
          sub_block_size_;
      const size_t tap = lag - best_filter * shift;
      const bool shared = (best_filter > 0 && tap < overlap) ||
                          (best_filter + 1 < lags.size() && tap >= shift);
      if (distance <= kFocusLagTolerance && !shared) focus_filter_ = best_filter;
    }
  }
  aggregated.delay = DelayInSamples(aggregated.delay);

  const bool same = old_aggregated_lag_.has_estimate == aggregated.has_estimate &&
                    old_aggregated_lag_.delay == aggregated.delay;
  consistent_estimate_counter_ = same ? consistent_estimate_counter_ + 1 : 0;
  old_aggregated_lag_ = aggregated;
  const bool restart_after_equal = consistent_estimate_counter_ > kConsistentEstimatesBeforeRestart;
  // A filter whose window holds the converged lag but whose peak has moved
  // more than a few pitch periods before it, with its taps at the new peak
  // above those left at the converged lag, both its own and those of a
  // neighbour whose window holds the converged lag but not the new one and
  // still peaks there, is converging on a path that jumped earlier. The
  // restarts would throw away what it has learnt just before it turns
  // reliable, and fresh filters need the far end's next words to find the
  // lag again: the old path's filter predicting worse than nothing is then
  // no reason to restart, and blocks without a match may run on to twice
  // their count. (In long rooms whose path has not moved, a filter's peak at
  // an earlier reflection stays below the neighbour's at the path, and a
  // filter alone on the converged lag lets its peak move to an earlier
  // reflection and back: holding its restarts off kept the delay off the
  // direct path for seconds. A peak a pitch period or two earlier is the
  // voice repeating itself.)
  bool converging_earlier = false;
  if (converged_seen_ && (unmatched_blocks_ >= kUnmatchedBlocksBeforeRestart ||
                          lost_path_blocks_ >= kLostPathBlocks)) {
    for (size_t k = 0; k < lags.size() && !converging_earlier; ++k) {
      const float new_tap = matched_filter_.TapMagnitudeNear(k, lags[k].lag, 0);
      if (!WindowHolds(k, converged_lag_) ||
          lags[k].lag + kPitchCopyDistance >= converged_lag_ ||
          new_tap <= matched_filter_.TapMagnitudeNear(k, converged_lag_, kFocusLagTolerance)) {
        continue;
      }
      for (size_t j = 0; j < lags.size() && !converging_earlier; ++j) {
        converging_earlier =
            WindowHolds(j, converged_lag_) && !WindowHolds(j, lags[k].lag) &&
            LagDistance(lags[j].lag, converged_lag_) <= kFocusLagTolerance &&
            new_tap > matched_filter_.TapMagnitudeNear(j, converged_lag_, kFocusLagTolerance);
      }
    }
  }
  const size_t unmatched_limit =
      converging_earlier ? 2 * kUnmatchedBlocksBeforeRestart : kUnmatchedBlocksBeforeRestart;
  const bool lost_path = lost_path_blocks_ >= kLostPathBlocks && !converging_earlier;
  if (restart_after_equal || unmatched_blocks_ >= unmatched_limit || lost_path) {
    blocks_since_lost_path_ = lost_path ? 0 : kFreshFilterBlocks;
    // Equal results without an estimate are blocks without a reliable lag
    // (the far end pausing), and the restart erases what the filters found
    // before the pause. When the filter with the largest taps at the
    // converged lag has its peak more than a jump's distance from it, and a
    // filter whose window does not reach the converged lag peaks at the same
    // lag, the path jumped there: a filter on an unmoved path keeps its peak
    // at the converged lag through a pause. (Before the pause, that filter's
    // old taps, still above kOldPathTapRatio of its new peak, held its votes
    // out; a filter without such taps never held the path.) The lag is taken
    // at the restart rather than found again by fresh filters after the far
    // end's next words, echoed in full meanwhile. Only filters that found a
    // reliable lag since they last restarted count: those restarted within
    // the pause follow the render's fading history.
    if (restart_after_equal && !aggregated.has_estimate && converged_seen_ &&
        reliable_since_restart_) {
      size_t path_filter = MatchedFilter::kNoFocus;
      float path_tap = 0.f;
      for (size_t k = 0; k < lags.size(); ++k) {
        const float tap = matched_filter_.TapMagnitudeNear(k, converged_lag_, kFocusLagTolerance);
        if (tap > path_tap) {
          path_tap = tap;
          path_filter = k;
        }
      }
      size_t moved_to = MatchedFilter::kNoFocus;
      if (path_filter != MatchedFilter::kNoFocus &&
          LagDistance(lags[path_filter].lag, converged_lag_) > LagAggregator::kJumpLagDistance &&
          path_tap > kOldPathTapRatio *
                         matched_filter_.TapMagnitudeNear(path_filter, lags[path_filter].lag, 0)) {
        for (size_t k = 0; k < lags.size() && moved_to == MatchedFilter::kNoFocus; ++k) {
          if (!WindowHolds(k, converged_lag_) &&
              LagDistance(lags[k].lag, lags[path_filter].lag) <= kFocusLagTolerance &&
              matched_filter_.TapMagnitudeNear(k, lags[k].lag, 0) > 0.f) {
            moved_to = lags[k].lag;
          }
        }
      }
      if (moved_to != MatchedFilter::kNoFocus) {
        aggregated = matched_filter_lag_aggregator_.TakeOver(moved_to);
        blocks_at_converged_lag_ = 0;
        held_later_votes_ = 0;
        blocks_since_lost_path_ = kFreshFilterBlocks;
        converged_lag_ = aggregated.delay;
        clockdrift_detector_.Update(static_cast<int32_t>(aggregated.delay));
        aggregated.delay = DelayInSamples(aggregated.delay);
      }
    }
    ResetEstimator();
  }
  return aggregated;
}

}  // namespace webrtcimported
