// The reverberant tail of the echo path: its per-block decay, from the main
// filter and from the capture's free decays in render pauses, and its
// frequency shape from the main filter, all updated once per capture block.
#pragma once

#include <algorithm>
#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_decay_tracker.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_tail_response.h"
#include "common_util/span.h"

namespace webrtcimported {

class ReverbTailEstimator {
 public:
  explicit ReverbTailEstimator(const EchoCanceller3Config& config) : decay_tracker_(config) {}
  ReverbTailEstimator(const ReverbTailEstimator&) = delete;
  ReverbTailEstimator& operator=(const ReverbTailEstimator&) = delete;

  void Update(kivocore::span<const float> impulse_response,
              kivocore::span<const std::array<float, kFftLengthBy2Plus1>> frequency_response,
              float linear_filter_quality, int filter_delay_blocks, bool usable_linear_estimate,
              bool stationary_block) {
    tail_response_.Update(frequency_response, filter_delay_blocks, linear_filter_quality,
                          stationary_block);
    decay_tracker_.Update(impulse_response, linear_filter_quality, filter_delay_blocks,
                          usable_linear_estimate, stationary_block);
  }

  // Once per capture block; see FreeDecayTracker::Update.
  void UpdateFreeDecay(float render_energy, float capture_energy, int direct_path_delay_blocks,
                       bool converged_filter) {
    free_decay_tracker_.Update(render_energy, capture_energy, direct_path_delay_blocks,
                               converged_filter);
  }

  // See FreeDecayTracker::NoteNearEnd.
  void NoteNearEnd() { free_decay_tracker_.NoteNearEnd(); }

  // The filter's decay (the configured one unless it adapts), or the decay
  // the capture shows in render pauses where that is longer: a room that
  // rings beyond the filter is heard ringing.
  float ReverbDecay() const {
    return std::max(decay_tracker_.Decay(), free_decay_tracker_.Decay());
  }
  // The filter's decay alone: the configured one unless it adapts.
  float FilterReverbDecay() const { return decay_tracker_.Decay(); }
  const std::array<float, kFftLengthBy2Plus1>& GetReverbFrequencyResponse() const {
    return tail_response_.GetReverbFrequencyResponse();
  }

 private:
  ReverbDecayTracker decay_tracker_;
  FreeDecayTracker free_decay_tracker_;
  ReverbTailResponse tail_response_;
};

}  // namespace webrtcimported
