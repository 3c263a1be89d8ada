// Estimates the echo return loss (ERL): the echo power in the capture signal
// over the render power, per bin and over the whole band, by minimum
// statistics with a hold of 1000 blocks after each lowering update.
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

class ErlEstimator {
 public:
  explicit ErlEstimator(size_t startup_phase_length_blocks);
  ErlEstimator(const ErlEstimator&) = delete;
  ErlEstimator& operator=(const ErlEstimator&) = delete;

  // Restarts the start-up period; the estimates stay.
  void Reset() { blocks_since_reset_ = 0; }
  // X2 the render spectrum at the filter delay, Y2 the capture spectrum.
  void Update(bool converged_filter, const std::array<float, kFftLengthBy2Plus1>& render_spectrum,
              const std::array<float, kFftLengthBy2Plus1>& capture_spectrum);

  const std::array<float, kFftLengthBy2Plus1>& Erl() const { return erl_; }
  float ErlTimeDomain() const { return erl_time_domain_; }

 private:
  const size_t startup_phase_length_blocks_;
  std::array<float, kFftLengthBy2Plus1> erl_;
  std::array<int, kFftLengthBy2Minus1> hold_counters_;
  float erl_time_domain_;
  int hold_counter_time_domain_;
  size_t blocks_since_reset_ = 0;
};

}  // namespace webrtcimported
