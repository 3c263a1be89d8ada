/*
 * Derives, once per block, what the echo canceller believes about the echo path: its delay, its
 * loss, its reverberation, whether the capture holds a saturated echo, and whether the linear
 * filter's estimate can be used. Update feeds the filter's responses and the render and capture
 * spectra through a chain of small estimators, where later steps read what earlier ones have just
 * stored. Some values are deliberately those of the block before, so the order of the steps
 * matters. HandleEchoPathChange and ShiftFilterPartitions keep this state in line with changes
 * made to the alignment or the filter.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

namespace {

// Two seconds of blocks before the ERL and ERLE estimates start.
constexpr size_t kStartupBlocks = 500;

}  // namespace

AecState::AecState(const EchoCanceller3Config& config)
    : config_(config),
      initial_state_(config_),
      delay_state_(config_),
      transparent_state_(config_),
      erl_estimator_(kStartupBlocks),
      erle_estimator_(kStartupBlocks, config_),
      filter_analyzer_(config_),
      echo_audibility_(config_.echo_audibility.use_stationarity_properties_at_init),
      reverb_model_estimator_(config_) {}

// A delay change makes what was learned at the old alignment meaningless, so the counters and
// estimators start again. A gain change alone leaves the delay and the filter analysis valid and
// only resets the ERLE, with the milder argument. The subtractor output analyzer is told in both
// cases.
void AecState::HandleEchoPathChange(const EchoPathVariability& echo_path_variability) {
  if (echo_path_variability.delay_change != EchoPathVariability::DelayAdjustment::kNone) {
    filter_analyzer_.Reset();
    main_filter_good_blocks_ = 0;
    main_filter_converged_blocks_ = 0;
    capture_signal_saturation_ = false;
    strong_not_saturated_render_blocks_ = 0;
    blocks_with_active_render_ = 0;
    initial_state_.Reset();
    transparent_state_.Reset();
    erle_estimator_.Reset(true);
    erl_estimator_.Reset();
    filter_quality_.Reset();
    empty_tail_partitions_ = 0;
  } else if (echo_path_variability.gain_change) {
    erle_estimator_.Reset(false);
  }
  subtractor_output_analyzer_.HandleEchoPathChange();
}

void AecState::ShiftFilterPartitions(int partitions) {
  filter_analyzer_.ShiftPartitions(partitions);
  // A move towards the start empties as many partitions at the end; one
  // towards the end pushes that many of them out of the filter.
  // (Bounded by the filter's size at the next update.)
  empty_tail_partitions_ = std::max(empty_tail_partitions_ - partitions, 0);
  // Newly emptied partitions start the relearning time again, also for those emptied earlier.
  if (partitions < 0) blocks_since_tail_emptied_ = 0;
}

// Writes 0 for bands whose render is stationary and 1 for the others. The zero is held back until
// enough loud, unsaturated blocks have passed (375 are 1.5 s of a 16 kHz band, 200 are 0.8 s),
// unless the configuration allows it from the start.
void AecState::GetResidualEchoScaling(kivocore::span<float> residual_scaling) const {
  const bool filter_has_had_time_to_converge = config_.filter.conservative_initial_phase
                                                   ? strong_not_saturated_render_blocks_ >= 375
                                                   : strong_not_saturated_render_blocks_ >= 200;
  for (size_t k = 0; k < residual_scaling.size(); ++k) {
    const bool stationary = echo_audibility_.IsBandStationary(k);
    residual_scaling[k] =
        stationary && (filter_has_had_time_to_converge ||
                       config_.echo_audibility.use_stationarity_properties_at_init)
            ? 0.f
            : 1.f;
  }
}

void AecState::Update(
    const DelayEstimateRecord& external_delay,
    kivocore::span<const std::array<float, kFftLengthBy2Plus1>> adaptive_filter_frequency_response,
    kivocore::span<const float> adaptive_filter_impulse_response,
    const AlignedRenderView& render_buffer, const std::array<float, kFftLengthBy2Plus1>& E2_main,
    const std::array<float, kFftLengthBy2Plus1>& Y2, const SubtractorOutput& subtractor_output) {
  subtractor_output_analyzer_.Update(subtractor_output);
  constexpr float kGoodMainErrorRatio = 0.1f;
  constexpr float kGoodMainCaptureEnergy = 50.f * 50.f * kBlockSize;
  // A good block has an error energy below a tenth of the capture's, that is 10 dB of
  // cancellation, on a capture whose RMS is above 50. Quieter captures prove nothing about the
  // filter. The count stops at its limit and is not lowered by bad blocks.
  if (subtractor_output.e2_main < kGoodMainErrorRatio * subtractor_output.y2 &&
      subtractor_output.y2 > kGoodMainCaptureEnergy && main_filter_good_blocks_ < kMainFilterGoodBlocks) {
    ++main_filter_good_blocks_;
  }
  if (subtractor_output_analyzer_.MainFilterConverged() &&
      main_filter_converged_blocks_ < kMainFilterConvergedBlocks) {
    ++main_filter_converged_blocks_;
  }
  // Must come before delay_state_.Update, which reads the delay found here.
  filter_analyzer_.Update(adaptive_filter_impulse_response, render_buffer);
  // An echo shorter than the headroom stands in the headroom taps at the
  // earliest alignment there is: that is where it belongs, not a late one.
  const size_t headroom = config_.delay.delay_headroom_samples;
  bool echo_before_window = false;
  if (external_delay.has_estimate && external_delay.delay > 0 &&
      headroom < adaptive_filter_impulse_response.size()) {
    const float peak = block_math::MaxAbs(adaptive_filter_impulse_response);
    // Compares the energy in the headroom taps with a quarter of the squared peak of the whole
    // response: a peak of 0.2 needs an energy of 0.01. Without the test for a positive peak, an
    // all-zero filter would pass as 0 >= 0.
    echo_before_window =
        peak > 0.f &&
        block_math::SumOfSquares(adaptive_filter_impulse_response.first(headroom)) >=
            0.25f * peak * peak;
  }
  // Counts blocks since the condition last held and stops at the hold length, so it cannot
  // overflow.
  blocks_since_echo_before_window_ =
      echo_before_window
          ? 0
          : std::min(blocks_since_echo_before_window_ + 1, kEchoBeforeWindowHoldBlocks);

  if (config_.filter.use_linear_filter) {
    delay_state_.Update(filter_analyzer_, external_delay, strong_not_saturated_render_blocks_);
  }

  // Block takes the delay negated, while Spectrum below takes it as it is; both address the render
  // that the direct path brings into this capture block.
  const std::vector<float>& aligned_render_block = render_buffer.Block(-DirectPathFilterDelay())[0];
  float render_energy = 0.f;
  for (float x : aligned_render_block) render_energy += x * x;
  const float active_limit = config_.render_levels.active_render_limit;
  // The limit is an amplitude, compared as an RMS over the block: a limit of 100 needs an energy
  // above 100 * 100 * 64 = 640000.
  const bool active_render = render_energy > active_limit * active_limit * kFftLengthBy2;
  blocks_with_active_render_ += active_render ? 1 : 0;
  blocks_since_active_render_ =
      active_render ? 0 : std::min(blocks_since_active_render_ + 1, kQuietRenderBlocks);
  // Counts only blocks the filter can learn from; this gates the delay choice and the residual
  // scaling.
  strong_not_saturated_render_blocks_ += active_render && !SaturatedCapture() ? 1 : 0;

  // Fills render_with_reverb_ for the ERLE update and the reverb for the audibility update, so it
  // precedes both. A decay of 0 is passed when the reverb is not to be based on the render.
  render_reverb_.Apply(render_buffer.GetSpectrumBuffer(), DirectPathFilterDelay(),
                       config_.echo_path_strength.reverb_based_on_render ? ReverbDecay() : 0.f,
                       render_with_reverb_);

  if (config_.echo_audibility.use_stationary_properties) {
    echo_audibility_.Update(render_buffer, render_reverb_.reverb(), DirectPathFilterDelay(),
                            delay_state_.ExternalDelayReported());
  }

  // initial_state_ is updated further down, so this sees the transition one block after it
  // happened.
  if (initial_state_.TransitionTriggered()) erle_estimator_.Reset(false);

  const auto& X2 = render_buffer.Spectrum(DirectPathFilterDelay());
  const auto& X2_input_erle = render_with_reverb_;
  erle_estimator_.Update(render_buffer, adaptive_filter_frequency_response, X2_input_erle, Y2,
                         E2_main, ConvergedFilter(), config_.erle.onset_detection);
  // The ERL is measured against the plain render spectrum, the ERLE above against the one with
  // reverb added.
  erl_estimator_.Update(ConvergedFilter(), X2, Y2);

  // The echo saturates with the capture only where it could: the linear
  // estimate is loud, or (without one) the render times the path gain is.
  echo_saturation_ = SaturatedCapture();
  if (echo_saturation_) {
    if (UsableLinearEstimate()) {
      echo_saturation_ =
          std::max(subtractor_output.s_main_max_abs, subtractor_output.s_shadow_max_abs) > 20000.f;
    } else {
      // With a gain of 0.5 a render peak of 8000 gives 40000 and counts as saturated; with a gain
      // of 0.3 it gives 24000 and does not.
      echo_saturation_ = block_math::MaxAbs(aligned_render_block) * filter_analyzer_.Gain() * 10.f > 32000.f;
    }
  }

  initial_state_.Update(active_render, SaturatedCapture());
  transparent_state_.Update(DirectPathFilterDelay(), filter_analyzer_.Consistent(),
                            ConvergedFilter(), DivergedFilter(), active_render, SaturatedCapture());
  // Takes the transparent mode as an input, hence its place after the transparent_state_ update.
  filter_quality_.Update(active_render, TransparentMode(), SaturatedCapture(), external_delay,
                         ConvergedFilter());

  const bool stationary_block =
      config_.echo_audibility.use_stationary_properties && echo_audibility_.IsBlockStationary();
  reverb_model_estimator_.UpdateFreeDecay(block_math::SumOfSquares(render_buffer.Block(0)[0]),
                                          subtractor_output.y2, DirectPathFilterDelay(),
                                          ConvergedFilter());
  // The main filter takes seconds to learn an emptied partition again (about
  // three in a long room at 1 m, where the tail stands only 10 dB under the
  // direct path).
  const int partitions = static_cast<int>(adaptive_filter_frequency_response.size());
  // The increment runs only while there are empty partitions. Once the relearning time is over,
  // the whole tail counts as learned again.
  if (empty_tail_partitions_ > 0 && ++blocks_since_tail_emptied_ >= kTailRelearnBlocks) {
    empty_tail_partitions_ = 0;
  }
  // Leaves at least one partition to the reverb model: of 13 partitions at most 12 count as empty.
  // With no partitions the count is 0, which keeps the length passed to first() from going
  // negative.
  empty_tail_partitions_ = std::min(empty_tail_partitions_, std::max(partitions - 1, 0));
  // The emptied tail is left out, since its cleared partitions would look like a sudden end of the
  // reverberation.
  reverb_model_estimator_.Update(filter_analyzer_.GetAdjustedFilter(),
                                 adaptive_filter_frequency_response.first(
                                     static_cast<size_t>(partitions - empty_tail_partitions_)),
                                 erle_estimator_.GetInstLinearQualityEstimate(),
                                 DirectPathFilterDelay(), UsableLinearEstimate(), stationary_block);
}

AecState::InitialState::InitialState(const EchoCanceller3Config& config)
    : conservative_initial_phase_(config.filter.conservative_initial_phase),
      initial_state_seconds_(config.filter.initial_state_seconds) {
  Reset();
}

void AecState::InitialState::Reset() {
  initial_state_ = true;
  strong_not_saturated_render_blocks_ = 0;
}

// Leaves the initial state after enough active, unsaturated blocks, not after a span of time: 1250
// blocks in the conservative case, otherwise the configured seconds times 250, so 2.5 seconds end
// at the 625th block.
void AecState::InitialState::Update(bool active_render, bool saturated_capture) {
  strong_not_saturated_render_blocks_ += active_render && !saturated_capture ? 1 : 0;
  const bool prev_initial_state = initial_state_;
  if (conservative_initial_phase_) {
    initial_state_ = strong_not_saturated_render_blocks_ < 5 * kNumBlocksPerSecond;
  } else {
    initial_state_ = initial_state_seconds_ * kNumBlocksPerSecond >
                     static_cast<float>(strong_not_saturated_render_blocks_);
  }
  // True for just the one update in which the state ends, since the next one finds
  // prev_initial_state false.
  transition_triggered_ = !initial_state_ && prev_initial_state;
}

AecState::FilterDelayState::FilterDelayState(const EchoCanceller3Config& config)
    : delay_headroom_samples_(static_cast<int>(config.delay.delay_headroom_samples)) {}

void AecState::FilterDelayState::Update(const FilterAnalyzer& filter_analyzer,
                                        const DelayEstimateRecord& external_delay,
                                        size_t blocks_with_proper_filter_adaptation) {
  // Only a change in these two fields counts as a new report; once set, external_delay_reported_
  // is not cleared here.
  if (external_delay.has_estimate != external_delay_.has_estimate ||
      external_delay.delay != external_delay_.delay) {
    external_delay_ = external_delay;
    external_delay_reported_ = true;
  }
  // A freshly reported delay is trusted until the filter has adapted.
  const bool delay_estimator_may_not_have_converged =
      blocks_with_proper_filter_adaptation < 2 * kNumBlocksPerSecond;
  // For the first 500 adapted blocks a reported delay places the direct path at the headroom, in
  // whole blocks of 64 samples: 128 samples give 2, 32 give 0. Without any report the analyzer's
  // delay is used even then.
  if (delay_estimator_may_not_have_converged && external_delay_reported_) {
    filter_delay_blocks_ = delay_headroom_samples_ >> 6;
  } else {
    filter_delay_blocks_ = filter_analyzer.DelayBlocks();
  }
}

AecState::TransparentModeDetector::TransparentModeDetector(const EchoCanceller3Config& config)
    : bounded_erl_(config.echo_path_strength.bounded_erl),
      linear_and_stable_echo_path_(config.echo_removal_control.linear_and_stable_echo_path) {}

void AecState::TransparentModeDetector::Reset() {
  // Lies above the limit of 5000 blocks in Update, so unless the next block converges, the count
  // of converged blocks is cleared at once.
  non_converged_sequence_size_ = 10000;
  diverged_sequence_size_ = 0;
  strong_not_saturated_render_blocks_ = 0;
  if (linear_and_stable_echo_path_) recent_convergence_during_activity_ = false;
}

// Decides whether the capture seems to hold no echo at all. Transparency is the fallback: it needs
// enough loud render and the absence of every sign of an echo path, be it a configured bound,
// repeated convergence, or a plausible filter together with recent convergence.
void AecState::TransparentModeDetector::Update(int filter_delay_blocks, bool consistent_filter,
                                               bool converged_filter, bool diverged_filter,
                                               bool active_render, bool saturated_capture) {
  ++capture_block_counter_;
  strong_not_saturated_render_blocks_ += active_render && !saturated_capture ? 1 : 0;

  if (consistent_filter && filter_delay_blocks < 5) {
    sane_filter_observed_ = true;
    active_blocks_since_sane_filter_ = 0;
  } else if (active_render) {
    ++active_blocks_since_sane_filter_;
  }
  // A consistent, short-delay filter stays valid as evidence for 7500 active blocks. Before the
  // first one is seen, the first 1250 capture blocks get the benefit of the doubt.
  const bool sane_filter_recently_seen =
      sane_filter_observed_ ? active_blocks_since_sane_filter_ <= 30 * kNumBlocksPerSecond
                            : capture_block_counter_ <= 5 * kNumBlocksPerSecond;

  if (converged_filter) {
    recent_convergence_during_activity_ = true;
    active_non_converged_sequence_size_ = 0;
    non_converged_sequence_size_ = 0;
    ++num_converged_blocks_;
  } else {
    // Converged blocks add up across gaps, and only a gap of more than 5000 blocks clears them.
    if (++non_converged_sequence_size_ > 20 * kNumBlocksPerSecond) num_converged_blocks_ = 0;
    // Silent blocks do not count here, because a filter cannot converge without render.
    if (active_render && ++active_non_converged_sequence_size_ > 60 * kNumBlocksPerSecond) {
      recent_convergence_during_activity_ = false;
    }
  }

  if (!diverged_filter) {
    diverged_sequence_size_ = 0;
  } else if (++diverged_sequence_size_ >= 60) {
    // A long divergence counts as no convergence at all.
    non_converged_sequence_size_ = 10000;
  }

  if (active_non_converged_sequence_size_ > 60 * kNumBlocksPerSecond)
    finite_erl_recently_detected_ = false;
  // More than 50 converged blocks, not necessarily in a row, prove a finite ERL. That proof stands
  // until over 15000 active blocks pass without convergence.
  if (num_converged_blocks_ > 50) finite_erl_recently_detected_ = true;

  if (bounded_erl_ || finite_erl_recently_detected_ ||
      (sane_filter_recently_seen && recent_convergence_during_activity_)) {
    transparency_activated_ = false;
  } else {
    transparency_activated_ = strong_not_saturated_render_blocks_ > 6 * kNumBlocksPerSecond;
  }
}

// The count since the start and convergence_seen_ survive, so after a reset only the shorter of
// the two waits in Update has to be served again.
void AecState::LinearFilterQuality::Reset() {
  usable_linear_estimate_ = false;
  filter_update_blocks_since_reset_ = 0;
}

void AecState::LinearFilterQuality::Update(bool active_render, bool transparent_mode,
                                           bool saturated_capture,
                                           const DelayEstimateRecord& external_delay,
                                           bool any_filter_converged) {
  const bool filter_update = active_render && !saturated_capture;
  filter_update_blocks_since_reset_ += filter_update ? 1 : 0;
  filter_update_blocks_since_start_ += filter_update ? 1 : 0;
  convergence_seen_ = convergence_seen_ || any_filter_converged;
  // The limits are 100 and 50 blocks, so the first use needs 101 filter updates, and a later reset
  // needs 51 new ones.
  const bool sufficient_data_to_converge_at_startup =
      filter_update_blocks_since_start_ > 0.4f * kNumBlocksPerSecond;
  const bool sufficient_data_to_converge_at_reset =
      filter_update_blocks_since_reset_ > 0.2f * kNumBlocksPerSecond;
  usable_linear_estimate_ =
      sufficient_data_to_converge_at_startup && sufficient_data_to_converge_at_reset;
  // Enough data is not enough alone: either a delay is known or some filter has converged at least
  // once, otherwise the filter may be modelling the wrong stretch of render.
  usable_linear_estimate_ =
      usable_linear_estimate_ && (external_delay.has_estimate || convergence_seen_);
  usable_linear_estimate_ = usable_linear_estimate_ && !transparent_mode;
}

}  // namespace webrtcimported
