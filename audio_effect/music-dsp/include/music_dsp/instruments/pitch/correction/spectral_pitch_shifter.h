// Transposes a spectrum along the frequency axis by a ratio (the content of
// bin i / r moves to bin i), optionally keeping its spectral envelope, and
// with it the formants, where it was.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/correction/spectral_envelope_estimator.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class SpectralPitchShifter {
 public:
  // Throws std::invalid_argument when bins <= envelopeHalfWidth. The peaks
  // are held over envelopeHalfWidth bins either side until setHoldHalfWidth.
  SpectralPitchShifter(int bins, int envelopeHalfWidth, bool formantPreservation);
  SpectralPitchShifter(const SpectralPitchShifter&) = delete;
  SpectralPitchShifter& operator=(const SpectralPitchShifter&) = delete;

  // source and destination are different views of `bins` entries (shorter
  // views leave the destination untouched); ratio > 0. The source is read
  // between bins by six-bin Lanczos interpolation (exact on whole bins),
  // positions past the last source bin read as zero. Without formants kept
  // the result is scaled by sqrt(1 / ratio), which keeps each partial's
  // level; with them, it is not scaled, which keeps the level of a voice
  // whose partials now sit more or less densely under the same envelope,
  // and the envelope is that of the magnitudes held at their peak over the
  // hold's half width.
  void shift(kivocore::span<const std::complex<float>> source,
             kivocore::span<std::complex<float>> destination, float ratio);
  // The hold's half width for the frames to come, clamped to 1 ..
  // envelopeHalfWidth; a little over half the harmonic spacing keeps every
  // held bin on a harmonic's peak without reaching over to the next ones.
  void setHoldHalfWidth(int bins);
  int holdHalfWidth() const { return holdWidth; }
  void reset();

  bool preservesFormants() const { return formantPreservation; }

 private:
  void holdPeaks();

  // The interpolation kernel: kTaps weights at each of kPhases positions
  // between two bins.
  static constexpr int32_t kTaps = 6;
  static constexpr int32_t kPhases = 1024;

  const int32_t numBins;
  std::vector<std::complex<float>> work;
  const bool formantPreservation;
  std::vector<float> magnitudes;
  std::vector<float> held;
  std::vector<float> fromStart;  // the running maximum's scratch
  std::vector<float> toEnd;
  std::vector<float> envelope;
  const int32_t maxHoldWidth;
  int32_t holdWidth;
  SpectralEnvelopeEstimator estimator;
  std::vector<float> kernel;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
