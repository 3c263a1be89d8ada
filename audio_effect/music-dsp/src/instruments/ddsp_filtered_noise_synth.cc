#include "music_dsp/instruments/ddsp_filtered_noise_synth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "music_dsp/dsp/interpolation_modes.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

DDSPFilteredNoiseSynth::DDSPFilteredNoiseSynth(std::unique_ptr<IDDSPTimeVaryingFIRFilter> filter_)
    : noise(DSP::makeNoiseOscillator(DSP::NoiseOscillator::White)),
      filter(std::move(filter_)),
      resampler(1.0, static_cast<int>(InterpolationMode::Lagrange4)) {
  if (!filter) throw std::invalid_argument("DDSPFilteredNoiseSynth needs a filter");
}

void DDSPFilteredNoiseSynth::prepare(int frameLength_, int modelFrameSize_, int numMagnitudes) {
  if (frameLength_ < 1) {
    throw std::invalid_argument(
        "DDSPFilteredNoiseSynth needs a frame of at least one sample, not " +
        std::to_string(frameLength_));
  }
  filter->prepare(modelFrameSize_, numMagnitudes);
  frameLength = frameLength_;
  modelFrameSize = modelFrameSize_;
  noiseBuffer.assign(static_cast<std::size_t>(modelFrameSize), 0.0f);
  outputBuffer.assign(static_cast<std::size_t>(frameLength), 0.0f);
  const double ratio = static_cast<double>(frameLength) / modelFrameSize;
  resampler.setRatio(ratio);
  resamplingLatency = static_cast<int>(std::ceil(2.0 * ratio));
  // The filter delays by N - 1 samples at the model's rate, which the
  // resampler stretches by its ratio; counting them as output samples would
  // put the harmonic part, delayed by this latency, out of line with the noise.
  latency = static_cast<int>(std::lround(filter->getLatencySamples() * ratio)) + resamplingLatency;
  reset();
}

void DDSPFilteredNoiseSynth::process(kivocore::span<const float> magnitudes,
                                     kivocore::span<float> output) {
  if (frameLength == 0) return;  // not prepared
  for (float& x : noiseBuffer) x = noise->getNextSample();
  filter->process(noiseBuffer, magnitudes);
  resampler.process(noiseBuffer.data(), modelFrameSize, outputBuffer.data(), frameLength);
  std::copy_n(outputBuffer.begin(), std::min(output.size(), outputBuffer.size()), output.begin());
}

void DDSPFilteredNoiseSynth::reset() {
  filter->reset();
  resampler.reset();
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
