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
      held(work.size(), 0.0f),
      fromStart(work.size() + 2 * static_cast<std::size_t>(std::max(envelopeHalfWidth, 1)), 0.0f),
      toEnd(fromStart.size(), 0.0f),
      envelope(work.size(), 0.0f),
      maxHoldWidth(std::max(envelopeHalfWidth, 1)),
      holdWidth(maxHoldWidth),
      estimator(bins, envelopeHalfWidth),
      kernel(static_cast<std::size_t>(kPhases) * kTaps, 0.0f) {
  // Row p holds the weights of bins j - 2 .. j + 3 for a position p / kPhases
  // past bin j: the Lanczos window of three lobes, normalised to sum 1 so a
  // flat spectrum stays flat.
  for (int32_t p = 0; p < kPhases; ++p) {
    float* w = kernel.data() + static_cast<std::size_t>(p) * kTaps;
    if (p == 0) {
      w[kTaps / 2 - 1] = 1.0f;
      continue;
    }
    double sum = 0.0;
    double weights[kTaps];
    for (int32_t t = 0; t < kTaps; ++t) {
      const double d = static_cast<double>(p) / kPhases - static_cast<double>(t - (kTaps / 2 - 1));
      const double a = M_PI * d;
      weights[t] = std::sin(a) / a * std::sin(a / 3.0) / (a / 3.0);
      sum += weights[t];
    }
    for (int32_t t = 0; t < kTaps; ++t) w[t] = static_cast<float>(weights[t] / sum);
  }
}

void SpectralPitchShifter::shift(kivocore::span<const std::complex<float>> source,
                                 kivocore::span<std::complex<float>> destination, float ratio) {
  const auto n = static_cast<std::size_t>(numBins);
  if (source.size() < n || destination.size() < n || source.data() == destination.data()) return;
  std::copy_n(source.data(), n, work.data());
  if (formantPreservation) {
    for (std::size_t k = 0; k < n; ++k) magnitudes[k] = magnitudeOf(work[k]);
    holdPeaks();
    estimator.estimate(held, envelope);
    for (std::size_t k = 0; k < n; ++k) work[k] /= envelope[k];
  }
  // Moving the time origin to the frame centre makes the spectrum of a
  // windowed frame vary smoothly from bin to bin, so it can be interpolated.
  for (std::size_t k = 1; k < n; k += 2) work[k] = -work[k];

  // Lanczos interpolation over six bins. Reading between bins along a
  // straight line weighs the frame as sinc^2 of its time from the centre
  // does (0.81 a quarter frame out), which took 0.5-0.8 dB off every shift;
  // the six-bin kernel stays within 0.1 dB of flat over the windowed part of
  // the frame, and it is exact on whole bins. Below bin 0 the spectrum of a
  // real frame mirrors as its conjugate; past the last bin it reads zero.
  const float step = 1.0f / ratio;
  const auto bins = static_cast<float>(numBins);
  const auto at = [this](int32_t k) {
    if (k < 0) return std::conj(work[static_cast<std::size_t>(-k)]);
    return k < numBins ? work[static_cast<std::size_t>(k)] : std::complex<float>{};
  };
  for (int32_t i = 0; i < numBins; ++i) {
    const float x = static_cast<float>(i) * step;
    std::complex<float> value{0.0f, 0.0f};
    if (x >= 0.0f && x < bins) {  // false for a NaN too
      auto j = static_cast<int32_t>(x);
      auto phase = static_cast<int32_t>((x - static_cast<float>(j)) * kPhases + 0.5f);
      if (phase == kPhases) {
        phase = 0;
        ++j;
      }
      const float* w = kernel.data() + static_cast<std::size_t>(phase) * kTaps;
      if (phase == 0) {
        value = at(j);
      } else if (j >= kTaps / 2 - 1 && j + kTaps / 2 < numBins) {
        const std::complex<float>* from = work.data() + (j - (kTaps / 2 - 1));
        for (int32_t t = 0; t < kTaps; ++t) value += w[t] * from[t];
      } else {
        for (int32_t t = 0; t < kTaps; ++t) value += w[t] * at(j - (kTaps / 2 - 1) + t);
      }
    }
    destination[i] = value;
  }

  // Moved with its envelope, every partial keeps its level when the
  // stretched spectrum is scaled by sqrt(1 / ratio). With the envelope kept
  // where it was, each band holds 1 / ratio times as many partials as
  // before, each at the envelope's level, and the scale would take the
  // voice's level with it (0.75 dB three semitones up, on top of a bias of
  // the held envelope of as much again); unscaled, the stretched spectrum
  // keeps the voice's power, within 0.7 dB for shifts up to three semitones.
  if (formantPreservation) {
    for (std::size_t k = 0; k < n; ++k) destination[k] *= envelope[k];
  } else {
    const float scale = std::sqrt(step);
    for (std::size_t k = 0; k < n; ++k) destination[k] *= scale;
  }
  for (std::size_t k = 1; k < n; k += 2) destination[k] = -destination[k];
}

void SpectralPitchShifter::setHoldHalfWidth(int bins) {
  holdWidth = std::clamp(bins, 1, maxHoldWidth);
}

// Each bin takes the largest magnitude within the hold's half width of it.
// Smoothed as they are, the log magnitudes of a voice rise at every
// harmonic and fall between, so a harmonic moved into what was a valley
// came out as much quieter as the valley was deep; the held peaks trace the
// harmonics' own level wherever they are at most twice the half width apart.
// A hold much wider than that spreads each formant peak over the harmonics
// beside it, which low voices, whose harmonics lie a few bins apart, heard
// as a blurred envelope.
//
// The running maximum of van Herk, Gil and Werman, three comparisons a bin
// whatever the width: over the magnitudes padded with w zeros either side
// (no magnitude is below 0), blocks of 2w + 1 carry their maxima from the
// block's start (fromStart) and from its end (toEnd), and the window of 2w + 1
// entries starting at j, which spans one block boundary, is the larger of
// toEnd[j] and fromStart[j + 2w].
void SpectralPitchShifter::holdPeaks() {
  const int32_t w = holdWidth, width = 2 * holdWidth + 1;
  const int32_t padded = numBins + 2 * w;
  float* p = toEnd.data();  // the padded magnitudes first, then overwritten
  std::fill(p, p + w, 0.0f);
  std::copy_n(magnitudes.data(), numBins, p + w);
  std::fill(p + w + numBins, p + padded, 0.0f);
  for (int32_t j = 0; j < padded; ++j) {
    fromStart[j] = j % width == 0 ? p[j] : std::max(fromStart[j - 1], p[j]);
  }
  for (int32_t j = padded - 1; j >= 0; --j) {
    if (j % width != width - 1 && j + 1 < padded) p[j] = std::max(p[j], p[j + 1]);
  }
  for (int32_t k = 0; k < numBins; ++k) held[k] = std::max(toEnd[k], fromStart[k + 2 * w]);
}

void SpectralPitchShifter::reset() {
  std::fill(work.begin(), work.end(), std::complex<float>{0.0f, 0.0f});
  std::fill(magnitudes.begin(), magnitudes.end(), 0.0f);
  std::fill(held.begin(), held.end(), 0.0f);
  std::fill(envelope.begin(), envelope.end(), 0.0f);
  estimator.reset();
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
