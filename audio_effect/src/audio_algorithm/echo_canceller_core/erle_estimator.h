// Estimates how much the linear echo filter lowers the echo (the ERLE), per
// frequency bin and over the whole band, once its start-up period is over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_section_erle_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fullband_erle_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subband_erle_estimator.h"
#include "common_util/span.h"

namespace webrtcimported {

class ErleEstimator {
 public:
  ErleEstimator(size_t startup_phase_length_blocks, const EchoCanceller3Config& config);
  ErleEstimator(const ErleEstimator&) = delete;
  ErleEstimator& operator=(const ErleEstimator&) = delete;

  // Resets every estimate; a delay change also restarts the start-up period.
  void Reset(bool delay_change);
  void Update(const AlignedRenderView& render_view,
              kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response,
              const std::array<float, kFftLengthBy2Plus1>& reverb_render_spectrum,
              const std::array<float, kFftLengthBy2Plus1>& capture_spectrum,
              const std::array<float, kFftLengthBy2Plus1>& subtractor_spectrum,
              bool converged_filter, bool onset_detection);

  const std::array<float, kFftLengthBy2Plus1>& Erle() const {
    return use_signal_dependent_erle_ ? signal_dependent_erle_estimator_.Erle()
                                      : subband_erle_estimator_.Erle();
  }
  float FullbandErleLog2() const { return fullband_erle_estimator_.FullbandErleLog2(); }
  // How well the linear filter performs now, 0..1; -1 when unknown.
  float GetInstLinearQualityEstimate() const {
    return fullband_erle_estimator_.GetInstLinearQualityEstimate();
  }

 private:
  const size_t startup_phase_length_blocks_;
  const bool use_signal_dependent_erle_;
  FullbandErleEstimator fullband_erle_estimator_;
  SubbandErleEstimator subband_erle_estimator_;
  FilterSectionErleEstimator signal_dependent_erle_estimator_;
  size_t blocks_since_reset_ = 0;
};

}  // namespace webrtcimported
