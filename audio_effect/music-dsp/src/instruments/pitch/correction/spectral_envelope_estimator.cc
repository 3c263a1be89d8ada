/*
 * Estimates a smooth spectral envelope by averaging log magnitudes over neighbouring bins with a
 * bell-shaped kernel and taking the exponential.
 */
#include "music_dsp/instruments/pitch/correction/spectral_envelope_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "music_dsp/instruments/pitch/correction/phase_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

namespace {

// Mirroring reads as far as halfWidth bins inside each edge, so there must be more bins than that.
int32_t checkedBins(int bins, int halfWidth) {
  if (halfWidth < 0 || bins <= halfWidth) {
    throw std::invalid_argument("a spectral envelope of half width " + std::to_string(halfWidth) +
                                " needs more bins than that, not " + std::to_string(bins));
  }
  return bins;
}

}  // namespace

SpectralEnvelopeEstimator::SpectralEnvelopeEstimator(int bins, int halfWidth_)
    : numBins(checkedBins(bins, halfWidth_)),
      halfWidth(halfWidth_),
      paddedLog(static_cast<std::size_t>(bins + 2 * halfWidth_), 0.0f),
      kernel(static_cast<std::size_t>(2 * halfWidth_ + 1)) {
  float sum = 0.0f;
  for (int32_t j = 0; j <= 2 * halfWidth; ++j) {
    // The offset of one keeps the end taps above zero: a half width of 1 gives 0.5, 1, 0.5,
    // normalised to 0.25, 0.5, 0.25.
    kernel[j] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(j + 1) /
                                        static_cast<float>(2 * halfWidth + 2)));
    sum += kernel[j];
  }
  for (float& w : kernel) w /= sum;
}

void SpectralEnvelopeEstimator::estimate(kivocore::span<const float> magnitudes,
                                         kivocore::span<float> envelope) {
  const auto n = static_cast<std::size_t>(numBins);
  if (magnitudes.size() < n || envelope.size() < n) return;
  float* logs = paddedLog.data() + halfWidth;
  // The floor keeps the logarithm finite for a bin of magnitude 0.
  for (int32_t k = 0; k < numBins; ++k) logs[k] = std::log(kFloor + magnitudes[k]);
  // Mirrored without repeating the edge bin: -j reads j, n - 1 + j reads n - 1 - j.
  for (int32_t j = 1; j <= halfWidth; ++j) {
    logs[-j] = logs[j];
    logs[numBins - 1 + j] = logs[numBins - 1 - j];
  }
  const int32_t taps = 2 * halfWidth + 1;
  for (int32_t a = 0; a < numBins; ++a) {
    const float* from = logs + a - halfWidth;
    float s = 0.0f;
    for (int32_t t = 0; t < taps; ++t) s += kernel[t] * from[t];
    // The result is a weighted geometric mean: magnitudes 1, 4, 1 under weights 0.25, 0.5, 0.25
    // give about 2, not 2.5.
    envelope[a] = std::exp(s);
  }
}

// estimate rewrites the whole padded array, so no result depends on earlier frames.
void SpectralEnvelopeEstimator::reset() { std::fill(paddedLog.begin(), paddedLog.end(), 0.0f); }

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
