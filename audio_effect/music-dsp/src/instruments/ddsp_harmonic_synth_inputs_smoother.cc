/*
 * Spreads one frame of synth controls over its samples, so that they glide instead of jumping at
 * frame borders. The fundamental, the amplitude and each harmonic have their own smoother, all
 * sharing one coefficient, and the smoothers' state runs on between calls.
 */
#include "music_dsp/instruments/ddsp_harmonic_synth_inputs_smoother.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/instruments/ddsp_smoothing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

void DDSPHarmonicSynthInputsSmoother::prepare(double sampleRate_, int numHarmonics) {
  sampleRate = sampleRate_;
  harmonicSmoothers.resize(static_cast<std::size_t>(std::max(numHarmonics, 0)));
  // This has to follow the resize so that newly added smoothers get the coefficient too.
  updateCoefficients();
}

void DDSPHarmonicSynthInputsSmoother::setSmoothingTimeConstant(float ms) {
  timeConstantMs = ms;
  updateCoefficients();
}

void DDSPHarmonicSynthInputsSmoother::updateCoefficients() {
  const float c = ddspSmoothingCoefficient(timeConstantMs, sampleRate);
  f0Smoother.coefficient = c;
  amplitudeSmoother.coefficient = c;
  for (DSP::ExponentialSmoother& s : harmonicSmoothers) s.coefficient = c;
}

void DDSPHarmonicSynthInputsSmoother::process(DDSPHarmonicSynthInputsSmootherProcessData& data) {
  // A fundamental that is not finite would stay in the smoother for good.
  if (data.voiced && std::isfinite(data.f0)) heldF0 = data.f0;
  // When voicing starts, the smoother jumps to the new fundamental: after 220 Hz and a pause, a
  // note at 440 Hz starts at 440 rather than sliding up. While unvoiced, the held value keeps
  // feeding it.
  if (data.voiced && !wasVoiced) f0Smoother.reset(heldF0);
  wasVoiced = data.voiced;

  const std::size_t h = harmonicSmoothers.size();
  const std::size_t given = std::min(h, data.harmonicDistribution.size());
  std::size_t n = std::min({static_cast<std::size_t>(std::max(data.numSamples, 0)),
                            data.f0PerSample.size(), data.amplitudePerSample.size()});
  // Each sample needs a full row of h values, so a short buffer shortens the run.
  if (h > 0) n = std::min(n, data.distributionPerSample.size() / h);
  for (std::size_t i = 0; i < n; ++i) {
    data.f0PerSample[i] = f0Smoother.process(heldF0);
    data.amplitudePerSample[i] = amplitudeSmoother.process(data.amplitude);
    float* row = data.distributionPerSample.data() + i * h;
    for (std::size_t j = 0; j < given; ++j) {
      row[j] = harmonicSmoothers[j].process(data.harmonicDistribution[j]);
    }
    // Harmonics the frame does not supply decay towards zero instead of freezing at their last
    // value.
    for (std::size_t j = given; j < h; ++j) row[j] = harmonicSmoothers[j].process(0.0f);
  }
}

void DDSPHarmonicSynthInputsSmoother::reset() {
  f0Smoother.reset(0.0f);
  amplitudeSmoother.reset(0.0f);
  for (DSP::ExponentialSmoother& s : harmonicSmoothers) s.reset(0.0f);
  wasVoiced = false;
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
