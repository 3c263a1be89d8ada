// What the echo canceller knows about the echo path, gathered once per capture
// block: render activity, capture and echo saturation, whether the linear
// filter output is usable, whether to be transparent, the direct-path delay,
// the echo return loss (ERL) and its enhancement (ERLE), and the reverb.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/delay_estimate_record.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_audibility.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_variability.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erl_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erle_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_reverb_power_model.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_tail_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output_analyzer.h"
#include "common_util/span.h"

namespace webrtcimported {

class AecState {
 public:
  explicit AecState(const EchoCanceller3Config& config);
  AecState(const AecState&) = delete;
  AecState& operator=(const AecState&) = delete;

  // external_delay has delay 0 when none is reported.
  void Update(const DelayEstimateRecord& external_delay,
              kivocore::span<const std::array<float, kFftLengthBy2Plus1>>
                  adaptive_filter_frequency_response,
              kivocore::span<const float> adaptive_filter_impulse_response,
              const AlignedRenderView& render_buffer,
              const std::array<float, kFftLengthBy2Plus1>& E2_main,
              const std::array<float, kFftLengthBy2Plus1>& Y2,
              const SubtractorOutput& subtractor_output);
  void HandleEchoPathChange(const EchoPathVariability& echo_path_variability);
  // 0 for bins where stationary render makes the residual echo inaudible.
  void GetResidualEchoScaling(kivocore::span<float> residual_scaling) const;

  void UpdateCaptureSaturation(bool capture_signal_saturation) {
    capture_signal_saturation_ = capture_signal_saturation;
  }

  bool UsableLinearEstimate() const {
    return filter_quality_.LinearFilterUsable() && config_.filter.use_linear_filter &&
           !config_.echo_removal_control.has_clock_drift && !clock_drift_ &&
           (main_filter_good_blocks_ >= kMainFilterGoodBlocks ||
            main_filter_converged_blocks_ >= kMainFilterConvergedBlocks) &&
           blocks_since_echo_before_window_ >= kEchoBeforeWindowHoldBlocks;
  }
  bool UseLinearFilterOutput() const { return UsableLinearEstimate(); }
  bool TransparentMode() const { return transparent_state_.Active(); }
  bool SaturatedCapture() const { return capture_signal_saturation_; }
  bool SaturatedEcho() const { return echo_saturation_; }
  // 1 while the echo saturates, else 0 (no uncertainty value).
  float ErleUncertainty() const { return echo_saturation_ ? 1.f : 0.f; }
  bool InitialStateActive() const { return initial_state_.InitialStateActive(); }
  bool TransitionTriggered() const { return initial_state_.TransitionTriggered(); }
  int DirectPathFilterDelay() const { return delay_state_.DirectPathFilterDelay(); }
  bool ExternalDelayReported() const { return delay_state_.ExternalDelayReported(); }
  int FilterLengthBlocks() const { return filter_analyzer_.FilterLengthBlocks(); }
  // Under a clock drift the echo path moves faster than the linear filter
  // follows, so its estimate is not used for the residual echo.
  void SetClockDrift(bool clock_drift) { clock_drift_ = clock_drift; }
  bool ClockDrift() const { return clock_drift_; }
  // Follows filters whose partitions moved by `partitions`.
  void ShiftFilterPartitions(int partitions);
  bool ConvergedFilter() const { return subtractor_output_analyzer_.ConvergedFilter(); }
  bool DivergedFilter() const { return subtractor_output_analyzer_.DivergedFilter(); }
  bool MainFilterConverged() const { return subtractor_output_analyzer_.MainFilterConverged(); }
  bool ActiveRender() const { return blocks_with_active_render_ > 200; }
  // No active render for the last 40 ms: the capture holds little of the far
  // end beyond a room's tail.
  bool RenderQuiet() const { return blocks_since_active_render_ >= kQuietRenderBlocks; }
  bool UseStationaryProperties() const { return config_.echo_audibility.use_stationary_properties; }

  float ReverbDecay() const { return reverb_model_estimator_.ReverbDecay(); }
  // For a block in which a near end was found talking over the far end.
  void NoteDoubleTalk() { reverb_model_estimator_.NoteNearEnd(); }
  float FilterReverbDecay() const { return reverb_model_estimator_.FilterReverbDecay(); }
  const std::array<float, kFftLengthBy2Plus1>& GetReverbFrequencyResponse() const {
    return reverb_model_estimator_.GetReverbFrequencyResponse();
  }
  const std::array<float, kFftLengthBy2Plus1>& Erl() const { return erl_estimator_.Erl(); }
  float ErlTimeDomain() const { return erl_estimator_.ErlTimeDomain(); }
  const std::array<float, kFftLengthBy2Plus1>& Erle() const { return erle_estimator_.Erle(); }
  float FullBandErleLog2() const { return erle_estimator_.FullbandErleLog2(); }

 private:
  // The start-up period: a number of strongly excited, unsaturated render
  // blocks during which the canceller is careful.
  class InitialState {
   public:
    explicit InitialState(const EchoCanceller3Config& config);
    void Reset();
    void Update(bool active_render, bool saturated_capture);
    bool InitialStateActive() const { return initial_state_; }
    bool TransitionTriggered() const { return transition_triggered_; }

   private:
    const bool conservative_initial_phase_;
    const float initial_state_seconds_;
    bool transition_triggered_ = false;
    bool initial_state_ = true;
    size_t strong_not_saturated_render_blocks_ = 0;
  };

  // The direct-path delay: the headroom while an external delay is fresh,
  // the filter's peak otherwise.
  class FilterDelayState {
   public:
    explicit FilterDelayState(const EchoCanceller3Config& config);
    void Update(const FilterAnalyzer& filter_analyzer, const DelayEstimateRecord& external_delay,
                size_t blocks_with_proper_filter_adaptation);
    bool ExternalDelayReported() const { return external_delay_reported_; }
    int DirectPathFilterDelay() const { return filter_delay_blocks_; }

   private:
    const int delay_headroom_samples_;
    bool external_delay_reported_ = false;
    int filter_delay_blocks_ = 0;
    DelayEstimateRecord external_delay_;
  };

  // Whether the canceller should let the capture through: no sane filter,
  // no recent convergence and no finite ERL despite long active render.
  class TransparentModeDetector {
   public:
    explicit TransparentModeDetector(const EchoCanceller3Config& config);
    void Reset();
    void Update(int filter_delay_blocks, bool consistent_filter, bool converged_filter,
                bool diverged_filter, bool active_render, bool saturated_capture);
    bool Active() const { return transparency_activated_; }

   private:
    const bool bounded_erl_;
    const bool linear_and_stable_echo_path_;
    size_t capture_block_counter_ = 0;
    bool transparency_activated_ = false;
    size_t active_blocks_since_sane_filter_ = 10000;
    bool sane_filter_observed_ = false;
    bool finite_erl_recently_detected_ = false;
    size_t non_converged_sequence_size_ = 10000;
    size_t diverged_sequence_size_ = 0;
    size_t active_non_converged_sequence_size_ = 0;
    size_t num_converged_blocks_ = 0;
    bool recent_convergence_during_activity_ = false;
    size_t strong_not_saturated_render_blocks_ = 0;
  };

  // Whether the linear filter output can be used: enough adaptation, a
  // known delay or convergence, and not transparent.
  class LinearFilterQuality {
   public:
    void Reset();
    void Update(bool active_render, bool transparent_mode, bool saturated_capture,
                const DelayEstimateRecord& external_delay, bool any_filter_converged);
    bool LinearFilterUsable() const { return usable_linear_estimate_; }

   private:
    bool usable_linear_estimate_ = false;
    size_t filter_update_blocks_since_reset_ = 0;
    size_t filter_update_blocks_since_start_ = 0;
    bool convergence_seen_ = false;
  };

  const EchoCanceller3Config config_;
  InitialState initial_state_;
  FilterDelayState delay_state_;
  TransparentModeDetector transparent_state_;
  LinearFilterQuality filter_quality_;
  bool echo_saturation_ = false;
  ErlEstimator erl_estimator_;
  ErleEstimator erle_estimator_;
  size_t strong_not_saturated_render_blocks_ = 0;
  size_t blocks_with_active_render_ = 0;
  bool capture_signal_saturation_ = false;
  FilterAnalyzer filter_analyzer_;
  bool clock_drift_ = false;
  static constexpr size_t kQuietRenderBlocks = 10;
  size_t blocks_since_active_render_ = kQuietRenderBlocks;
  // Blocks since the last reset where the main filter took most of the echo
  // out: until it has, its echo estimate is too small to size the
  // suppression on (it converges more slowly than the shadow filter, and in
  // a long room the more slowly the longer the tail).
  static constexpr int kMainFilterGoodBlocks = 50;
  int main_filter_good_blocks_ = 0;
  // Blocks since the linear filter's headroom taps, before the echo's direct
  // path, last held a quarter or more of its peak tap's energy: the
  // alignment then sits on a reflection past the direct path (at 3 m in a
  // long room, 15-20 ms past it), the echo reaches the capture before the
  // filter's window, and the filter's estimate misses the start of every
  // syllable (0-7 dB of its own). Sized on that estimate, the suppression let
  // the onsets through, and standing above it in whole bins they were found
  // as a near end, whose talk let the room's tail through for a fifth of a
  // second at a time. The estimate is not used until a second has passed
  // without.
  static constexpr int kEchoBeforeWindowHoldBlocks = kNumBlocksPerSecond;
  int blocks_since_echo_before_window_ = kEchoBeforeWindowHoldBlocks;
  // Blocks since the last reset where the main filter took at least half of
  // the capture out. With the microphone a metre or more away in a long
  // room most of the echo is the tail beyond the filter's reach: the filter
  // never takes most of the capture out there, however well it matches
  // what it reaches, and the tail is left to the reverb model anyway. A
  // second of such blocks (as many as a filter that has not found the path
  // does not give) makes its estimate as usable as the 50 blocks above.
  static constexpr int kMainFilterConvergedBlocks = kNumBlocksPerSecond;
  int main_filter_converged_blocks_ = 0;
  // The filter's last partitions that a move of its partitions towards its
  // start left empty, for kTailRelearnBlocks from the last such move. The
  // tail's shape is read from the last partition: an empty one would take
  // the room's tail out of the residual echo estimate (by 12 dB in a long
  // room) for the seconds the filter needs to learn it again, and the echo
  // left standing over that estimate reads as a near end. Until then the
  // shape is read from the partition before the empty ones, which holds
  // what the last one held before the move.
  static constexpr int kTailRelearnBlocks = 4 * kNumBlocksPerSecond;
  int empty_tail_partitions_ = 0;
  int blocks_since_tail_emptied_ = 0;
  EchoAudibility echo_audibility_;
  ReverbTailEstimator reverb_model_estimator_;
  RenderReverbPowerModel render_reverb_;
  std::array<float, kFftLengthBy2Plus1> render_with_reverb_{};
  SubtractorOutputAnalyzer subtractor_output_analyzer_;
};

}  // namespace webrtcimported
