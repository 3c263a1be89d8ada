// The frequency shape of the reverberant tail: the filter's direct-path power
// response scaled by the smoothed ratio of tail to direct-path energy.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/span.h"

namespace webrtcimported {

class ReverbTailResponse {
 public:
  ReverbTailResponse() { tail_response_.fill(0.f); }

  // A quality of -1 (none) or 0 (not yet rated) or a stationary block changes
  // nothing.
  void Update(kivocore::span<const std::array<float, kFftLengthBy2Plus1>> frequency_response,
              int peak_delay_blocks, float linear_filter_quality, bool stationary_block);

  const std::array<float, kFftLengthBy2Plus1>& GetReverbFrequencyResponse() const {
    return tail_response_;
  }

 private:
  float average_decay_ = 0.f;
  std::array<float, kFftLengthBy2Plus1> tail_response_;
};

}  // namespace webrtcimported
