// Produces per-sample fundamental, amplitude and harmonic distribution from
// one DDSP frame's values, each gliding towards the frame's value along a
// one-pole curve; the fundamental holds through unvoiced frames and jumps,
// rather than glides, when the voice comes back.
#pragma once

#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/exponential_smoother.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

struct DDSPHarmonicSynthInputsSmootherProcessData {
  bool voiced = false;
  float f0 = 0.0f;  // Hz
  float amplitude = 0.0f;
  kivocore::span<const float> harmonicDistribution;  // the frame's H values
  int numSamples = 0;
  kivocore::span<float> f0PerSample;         // numSamples values
  kivocore::span<float> amplitudePerSample;  // numSamples values
  // numSamples rows of H values, one row per sample.
  kivocore::span<float> distributionPerSample;
};

class IDDSPHarmonicSynthInputsSmoother {
 public:
  IDDSPHarmonicSynthInputsSmoother() = default;
  virtual ~IDDSPHarmonicSynthInputsSmoother() = default;
  IDDSPHarmonicSynthInputsSmoother(const IDDSPHarmonicSynthInputsSmoother&) = delete;
  IDDSPHarmonicSynthInputsSmoother& operator=(const IDDSPHarmonicSynthInputsSmoother&) = delete;

  virtual void prepare(double sampleRate, int numHarmonics) = 0;
  virtual void setSmoothingTimeConstant(float ms) = 0;
  virtual void process(DDSPHarmonicSynthInputsSmootherProcessData& data) = 0;
  virtual void reset() = 0;
};

class DDSPHarmonicSynthInputsSmoother final : public IDDSPHarmonicSynthInputsSmoother {
 public:
  DDSPHarmonicSynthInputsSmoother() = default;

  // Allocates the harmonic smoothers.
  void prepare(double sampleRate, int numHarmonics) override;
  // A time constant that is negative or not a number smooths nothing.
  void setSmoothingTimeConstant(float ms) override;
  // Fills numSamples samples (fewer when an output is shorter); harmonics
  // beyond the prepared count or the frame's values are left out. Allocates
  // nothing.
  void process(DDSPHarmonicSynthInputsSmootherProcessData& data) override;
  // Every smoother back to 0; the held fundamental stays.
  void reset() override;

 private:
  void updateCoefficients();

  DSP::ExponentialSmoother f0Smoother;
  DSP::ExponentialSmoother amplitudeSmoother;
  std::vector<DSP::ExponentialSmoother> harmonicSmoothers;
  double sampleRate = 0.0;
  float timeConstantMs = 0.0f;
  float heldF0 = 0.0f;
  bool wasVoiced = false;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
