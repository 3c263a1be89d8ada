// Produces the harmonic part of a DDSP frame: a bank of sine partials at
// whole multiples of a per-sample fundamental, weighted by a per-sample
// harmonic distribution and scaled by a per-sample amplitude.
#pragma once

#include <memory>

#include "common_util/span.h"
#include "music_dsp/dsp/harmonic_oscillator.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

struct DDSPHarmonicSynthProcessData {
  kivocore::span<const float> f0PerSample;  // Hz
  kivocore::span<const float> amplitudePerSample;
  // numSamples rows of numHarmonics values, one row per sample.
  kivocore::span<const float> distributionPerSample;
  int numHarmonics = 0;
  int numSamples = 0;
  kivocore::span<float> output;
};

class IDDSPHarmonicSynth {
 public:
  IDDSPHarmonicSynth() = default;
  virtual ~IDDSPHarmonicSynth() = default;
  IDDSPHarmonicSynth(const IDDSPHarmonicSynth&) = delete;
  IDDSPHarmonicSynth& operator=(const IDDSPHarmonicSynth&) = delete;

  virtual void prepare(double sampleRate) = 0;
  // Answers the samples written.
  virtual int process(DDSPHarmonicSynthProcessData& data) = 0;
  virtual void reset() = 0;
};

class DDSPHarmonicSynth final : public IDDSPHarmonicSynth {
 public:
  // Throws std::invalid_argument for a missing oscillator.
  explicit DDSPHarmonicSynth(std::unique_ptr<DSP::HarmonicOscillator> oscillator);

  void prepare(double sampleRate) override;
  // Partials at or above half the rate or 20 kHz, and distribution entries
  // from index 1024 on, are not played. Allocates nothing.
  int process(DDSPHarmonicSynthProcessData& data) override;
  // The oscillator's phase back to 0.
  void reset() override { oscillator->reset(); }

  const DSP::HarmonicOscillator& getOscillator() const { return *oscillator; }

 private:
  const std::unique_ptr<DSP::HarmonicOscillator> oscillator;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
