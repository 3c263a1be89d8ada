/*
 * Plays a harmonic sound from controls given for each sample. For every sample it sets the
 * oscillator's frequency and partial amplitudes, then scales the next oscillator value by the
 * overall amplitude. The oscillator carries its state from one call to the next.
 */
#include "music_dsp/instruments/ddsp_harmonic_synth.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

DDSPHarmonicSynth::DDSPHarmonicSynth(std::unique_ptr<DSP::HarmonicOscillator> oscillator_)
    : oscillator(std::move(oscillator_)) {
  if (!oscillator) throw std::invalid_argument("DDSPHarmonicSynth needs an oscillator");
}

void DDSPHarmonicSynth::prepare(double sampleRate) { oscillator->setSampleRate(sampleRate); }

int DDSPHarmonicSynth::process(DDSPHarmonicSynthProcessData& data) {
  const auto h = static_cast<std::size_t>(std::max(data.numHarmonics, 0));
  // Harmonics beyond the oscillator's limit are dropped, but rows are still h values apart.
  const std::size_t played = std::min<std::size_t>(h, DSP::HarmonicOscillator::kMaxPartials);
  std::size_t n =
      std::min({static_cast<std::size_t>(std::max(data.numSamples, 0)), data.f0PerSample.size(),
                data.amplitudePerSample.size(), data.output.size()});
  // Only whole rows count: 1000 values with h = 60 allow 16 samples. The test avoids dividing by
  // zero.
  if (h > 0) n = std::min(n, data.distributionPerSample.size() / h);
  for (std::size_t i = 0; i < n; ++i) {
    oscillator->setFrequency(data.f0PerSample[i]);
    const float* row = data.distributionPerSample.data() + i * h;
    for (std::size_t j = 0; j < played; ++j) {
      oscillator->setPartialAmplitude(static_cast<int>(j), row[j]);
    }
    data.output[i] = data.amplitudePerSample[i] * oscillator->nextSample();
  }
  // The count is below numSamples when a buffer is too short.
  return static_cast<int>(n);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
