// Produces the down-sampled copy of a 64-sample block of the lowest band that
// the delay estimation correlates: band-limited, freed of low-frequency noise
// and reduced to every factor-th sample.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"
#include "common_util/span.h"

namespace webrtcimported {

// The section sets of the decimator, one record per section in processing
// order. Factors other than 4 and 8 take the factor-2 low-pass.
std::vector<BiQuadParam> DecimatorLowPassSections(size_t down_sampling_factor);
// Empty at factor 8, whose band-pass removes the low frequencies itself.
std::vector<BiQuadParam> DecimatorHighPassSections(size_t down_sampling_factor);

class BlockDecimator {
 public:
  // down_sampling_factor is 2, 4 or 8.
  explicit BlockDecimator(size_t down_sampling_factor);
  BlockDecimator(const BlockDecimator&) = delete;
  BlockDecimator& operator=(const BlockDecimator&) = delete;

  // in holds 64 samples, out 64 / factor; the filters keep their state from
  // block to block.
  void Decimate(kivocore::span<const float> in, kivocore::span<float> out);

  size_t DownSamplingFactor() const { return down_sampling_factor_; }

 private:
  const size_t down_sampling_factor_;
  // The anti-aliasing low pass followed by the noise-reducing high pass, in
  // one cascade.
  CascadedBiQuadFilter filter_;
};

}  // namespace webrtcimported
