/*
 * Runs the subband, signal-dependent and fullband ERLE estimators on the same block spectra behind
 * one shared start-up count. None of them updates until the count reaches the start-up length, and
 * the subband result also feeds the signal-dependent estimator.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erle_estimator.h"

namespace webrtcimported {

ErleEstimator::ErleEstimator(size_t startup_phase_length_blocks, const EchoCanceller3Config& config)
    : startup_phase_length_blocks_(startup_phase_length_blocks),
      use_signal_dependent_erle_(config.erle.num_sections > 1),
      fullband_erle_estimator_(config.erle.min, config.erle.max_low),
      subband_erle_estimator_(config),
      signal_dependent_erle_estimator_(config) {
  Reset(true);
}

void ErleEstimator::Reset(bool delay_change) {
  fullband_erle_estimator_.Reset();
  subband_erle_estimator_.Reset();
  signal_dependent_erle_estimator_.Reset();
  // Without a delay change the count goes on, so if start-up is already over, the cleared
  // estimators update again at the next call.
  if (delay_change) blocks_since_reset_ = 0;
}

void ErleEstimator::Update(
    const AlignedRenderView& render_view,
    kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response,
    const std::array<float, kFftLengthBy2Plus1>& reverb_render_spectrum,
    const std::array<float, kFftLengthBy2Plus1>& capture_spectrum,
    const std::array<float, kFftLengthBy2Plus1>& subtractor_spectrum, bool converged_filter,
    bool onset_detection) {
  const auto& X2 = reverb_render_spectrum;
  const auto& Y2 = capture_spectrum;
  const auto& E2 = subtractor_spectrum;
  // With a start-up length of 3, the first two calls return here and the third updates.
  if (++blocks_since_reset_ < startup_phase_length_blocks_) return;
  // This goes first because the signal-dependent estimator takes its Erle(); the other order would
  // hand over values from before this block.
  subband_erle_estimator_.Update(X2, Y2, E2, converged_filter, onset_detection);
  if (use_signal_dependent_erle_) {
    signal_dependent_erle_estimator_.Update(render_view, filter_frequency_response, X2, Y2, E2,
                                            subband_erle_estimator_.Erle(), converged_filter);
  }
  fullband_erle_estimator_.Update(X2, Y2, E2, converged_filter);
}

}  // namespace webrtcimported
