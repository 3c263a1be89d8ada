/*
 * Gives every sample of a block a smoothed pitch and a voicing flag of 0 or 1. The whole block
 * goes through the frame analysis first, and the single estimate that comes back serves for all
 * its samples.
 */
#include "music_dsp/instruments/ddsp_pitch_detector.h"

#include <algorithm>

#include "music_dsp/instruments/ddsp_smoothing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

void DDSPPitchDetector::prepare(double sampleRate_, int frameSize_, int hopSize_) {
  // This throws on bad arguments, so it runs before the members here change.
  analysis.prepare(sampleRate_, frameSize_, hopSize_);
  sampleRate = sampleRate_;
  frameSize = frameSize_;
  updateCoefficient();
}

void DDSPPitchDetector::setSmoothingTimeConstant(float ms) {
  smoothingTimeConstantMs = ms;
  updateCoefficient();
}

void DDSPPitchDetector::updateCoefficient() {
  smoother.coefficient = ddspSmoothingCoefficient(smoothingTimeConstantMs, sampleRate);
}

void DDSPPitchDetector::process(kivocore::span<const float> input, kivocore::span<float> pitch,
                                kivocore::span<float> voicing) {
  const float estimate = analysis.pushSamples(input);
  // The analysis reports -1 for no pitch; an estimate of exactly 0 also counts as unvoiced.
  const bool voiced = estimate > 0.0f;
  // A new note starts at its own pitch instead of gliding from the previous one.
  if (voiced && !wasVoiced) smoother.reset(estimate);
  const std::size_t n = std::min({input.size(), pitch.size(), voicing.size()});
  for (std::size_t i = 0; i < n; ++i) {
    pitch[i] = voiced ? smoother.process(estimate) : 0.0f;
    voicing[i] = voiced ? 1.0f : 0.0f;
  }
  wasVoiced = voiced;
}

void DDSPPitchDetector::reset() {
  wasVoiced = false;
  smoother.reset(0.0f);
  analysis.reset();
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
