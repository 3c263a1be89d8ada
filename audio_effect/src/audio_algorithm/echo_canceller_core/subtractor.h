// The linear stage of echo removal: two partitioned adaptive filters (main and
// shadow) predict the echo in the lowest capture band from the aligned render
// signal; both predictions are subtracted, measured and used to adapt the
// filters.
#pragma once

#include <array>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_variability.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_misadjustment_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/main_filter_gain.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/shadow_filter_gain.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"
#include "common_util/span.h"

namespace webrtcimported {

// Carries adaptation state from block to block, so one instance has to see the blocks of one
// capture stream in order. Copying is deleted, and the const members would rule out assignment in
// any case.
class Subtractor {
 public:
  Subtractor(const EchoCanceller3Config& config, int32_t optimization);
  Subtractor(const Subtractor&) = delete;
  Subtractor& operator=(const Subtractor&) = delete;

  // capture is the lowest band of the capture block.
  void Process(const AlignedRenderView& render_view, kivocore::span<const float> capture,
               const RenderNarrowbandAnalyzer& render_signal_analyzer, const AecState& aec_state,
               SubtractorOutput* output);

  void HandleEchoPathChange(const EchoPathVariability& echo_path_variability);
  // Leaves the initial settings, blending in the normal ones.
  void ExitInitialState();
  // Both filters' partitions move by `partitions` (see
  // AdaptiveFirFilter::ShiftPartitions).
  void ShiftFilters(int partitions) {
    // Both filters move by the same count. Shifting just one would leave equal partition indices
    // in the two standing for different render delays.
    main_filter_.ShiftPartitions(partitions);
    shadow_filter_.ShiftPartitions(partitions);
  }

  // These two views come from the main filter alone; the shadow filter is reachable only through
  // ShadowFilter(). A span owns nothing, so use it before the filter changes again, or copy the
  // data.
  kivocore::span<const std::array<float, kFftLengthBy2Plus1>> FilterFrequencyResponse() const {
    return main_filter_.FilterFrequencyResponse();
  }
  kivocore::span<const float> FilterImpulseResponse() const {
    return main_filter_.FilterImpulseResponse();
  }

  // For the tests.
  bool StepControlActive() const { return step_control_active_; }
  // Returned by reference: a caller that compares steps across blocks has to keep its own copy.
  const std::array<float, kFftLengthBy2Plus1>& ShadowStepSize() const { return mu_shadow_; }
  const AdaptiveFirFilter& MainFilter() const { return main_filter_; }
  const AdaptiveFirFilter& ShadowFilter() const { return shadow_filter_; }

 private:
  void PredictionError(const FftData& S, kivocore::span<const float> y,
                       std::array<float, kBlockSize>* e, std::array<float, kBlockSize>* s);
  // All inputs are const and nothing is returned, so the outcome is left in members of the class.
  void ControlShadowStepSize(const std::array<float, kFftLengthBy2Plus1>& X2,
                             const std::array<float, kFftLengthBy2Plus1>& S2,
                             const SubtractorOutput& output);

  Aec3Fft fft_;
  const int32_t optimization_;
  // A const copy, so later changes to the caller's configuration have no effect here. Members are
  // built in declaration order, which has optimization_ and this one ready before the filters and
  // gains declared further down.
  const EchoCanceller3Config config_;
  // The empty braces zero the per-bin state; without them the arrays would start with
  // indeterminate values.
  std::array<float, kFftLengthBy2Plus1> E_shadow_mean_{};
  std::array<float, kFftLengthBy2Plus1> S_shadow_mean_{};
  std::array<float, kFftLengthBy2Plus1> mu_shadow_{};
  std::array<float, kFftLengthBy2Plus1> X2_smoothed_{};
  bool step_control_active_ = false;
  float accumulated_startup_step_ = 0.f;
  float coherence_ = 0.f;
  float broadband_step_ = 0.f;
  // Both terms start at 1 rather than 0, so that a quotient of the two is defined, and equal to 1,
  // before anything has been smoothed into them.
  float numerator_smoothed_ = 1.f;
  float denominator_smoothed_ = 1.f;
  AdaptiveFirFilter main_filter_;
  AdaptiveFirFilter shadow_filter_;
  MainFilterGain G_main_;
  ShadowFilterGain G_shadow_;
  FilterMisadjustmentEstimator filter_misadjustment_estimator_;
  // Unsigned: counting down from 0 would wrap to a huge value.
  size_t poor_shadow_filter_counter_ = 0;
};

}  // namespace webrtcimported
