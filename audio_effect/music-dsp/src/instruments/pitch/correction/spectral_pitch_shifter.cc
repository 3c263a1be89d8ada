#include "music_dsp/instruments/pitch/correction/spectral_pitch_shifter.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/instruments/pitch/correction/phase_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

SpectralPitchShifter::SpectralPitchShifter(int bins, int envelopeHalfWidth,
                                           bool formantPreservation_)
    : numBins(bins),
      work(static_cast<std::size_t>(std::max(bins, 0))),
      formantPreservation(formantPreservation_),
      magnitudes(work.size(), 0.0f),
      envelope(work.size(), 0.0f),
      estimator(bins, envelopeHalfWidth) {}

void SpectralPitchShifter::shift(kivocore::span<const std::complex<float>> source,
                                 kivocore::span<std::complex<float>> destination, float ratio) {
  const auto n = static_cast<std::size_t>(numBins);
  if (source.size() < n || destination.size() < n || source.data() == destination.data()) return;
  std::copy_n(source.data(), n, work.data());
  if (formantPreservation) {
    for (std::size_t k = 0; k < n; ++k) magnitudes[k] = magnitudeOf(work[k]);
    estimator.estimate(magnitudes, envelope);
    for (std::size_t k = 0; k < n; ++k) work[k] /= envelope[k];
  }
  // Moving the time origin to the frame centre makes the spectrum of a
  // windowed frame vary smoothly from bin to bin, so it can be interpolated.
  for (std::size_t k = 1; k < n; k += 2) work[k] = -work[k];

  const float step = 1.0f / ratio;
  const auto bins = static_cast<float>(numBins);
  for (int32_t i = 0; i < numBins; ++i) {
    const float x = static_cast<float>(i) * step;
    std::complex<float> value{0.0f, 0.0f};
    if (x >= 0.0f && x < bins) {  // false for a NaN too
      const auto j = static_cast<int32_t>(x);
      const float after = x - static_cast<float>(j);
      const float before = static_cast<float>(j + 1) - x;
      value = before * work[j];
      if (j + 1 < numBins) value += after * work[j + 1];
    }
    destination[i] = value;
  }

  const float scale = std::sqrt(step);
  for (std::size_t k = 0; k < n; ++k) destination[k] *= scale;
  if (formantPreservation) {
    for (std::size_t k = 0; k < n; ++k) destination[k] *= envelope[k];
  }
  for (std::size_t k = 1; k < n; k += 2) destination[k] = -destination[k];
}

void SpectralPitchShifter::reset() {
  std::fill(work.begin(), work.end(), std::complex<float>{0.0f, 0.0f});
  std::fill(magnitudes.begin(), magnitudes.end(), 0.0f);
  std::fill(envelope.begin(), envelope.end(), 0.0f);
  estimator.reset();
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
