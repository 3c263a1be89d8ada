// Produces the spectral envelope of a magnitude spectrum: its log magnitudes
// smoothed across frequency by a normalised Hann kernel, mirrored at both
// ends, and brought back to linear magnitude.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class SpectralEnvelopeEstimator {
 public:
  // Throws std::invalid_argument unless halfWidth >= 0 and bins > halfWidth
  // (the mirror at the ends must stay inside the spectrum).
  SpectralEnvelopeEstimator(int bins, int halfWidth = 11);
  SpectralEnvelopeEstimator(const SpectralEnvelopeEstimator&) = delete;
  SpectralEnvelopeEstimator& operator=(const SpectralEnvelopeEstimator&) = delete;

  // envelope[a] = exp(sum of weight * ln(floor + magnitude) over the bins
  // a - halfWidth .. a + halfWidth); both views hold `bins` entries.
  void estimate(kivocore::span<const float> magnitudes, kivocore::span<float> envelope);
  void reset();

  int bins() const { return numBins; }
  const std::vector<float>& weights() const { return kernel; }

  static constexpr float kFloor = 1e-7f;

 private:
  const int32_t numBins;
  const int32_t halfWidth;
  // The log magnitudes with halfWidth mirrored entries on either side.
  std::vector<float> paddedLog;
  std::vector<float> kernel;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
