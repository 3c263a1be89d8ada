/*
 * Turns one frame of synthesis parameters into audio by adding a harmonic voice and a filtered
 * noise voice. The constructor takes ownership of the smoother and the two synths and checks the
 * configuration; prepare then sizes the frame buffers that process hands from stage to stage, so
 * it has to run before process. In process the smoother expands one set of frame values into
 * per-sample curves, the harmonic synth reads those curves, and the noise synth works from the
 * magnitudes alone. The harmonic signal passes through a delay before the sum, so that it lines up
 * with the noise.
 */
#include "music_dsp/instruments/ddsp_synthesis_processor.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// The upper limits are those of DDSPTimeVaryingFIRFilter. An unusable model setting is refused in
// the constructor, before any buffer is sized from it.
void checkSynthesisConfig(const DDSPEffectConfig& config) {
  const int frame = config.model_training_frame_size;
  const int n = config.model_num_noise_mags;
  if (frame < 1 || frame > DDSPTimeVaryingFIRFilter::kMaxFrameSize) {
    throw std::invalid_argument(
        "DDSPSynthesisProcessor needs a model_training_frame_size from 1 to " +
        std::to_string(DDSPTimeVaryingFIRFilter::kMaxFrameSize) + ", not " + std::to_string(frame));
  }
  if (n < 2 || n > DDSPTimeVaryingFIRFilter::kMaxMagnitudes) {
    throw std::invalid_argument("DDSPSynthesisProcessor needs a model_num_noise_mags from 2 to " +
                                std::to_string(DDSPTimeVaryingFIRFilter::kMaxMagnitudes) +
                                ", not " + std::to_string(n));
  }
  if (config.model_num_harmonics < 0) {
    throw std::invalid_argument(
        "DDSPSynthesisProcessor needs a model_num_harmonics of 0 or more, not " +
        std::to_string(config.model_num_harmonics));
  }
}

}  // namespace

DDSPSynthesisProcessor::DDSPSynthesisProcessor(
    std::unique_ptr<IDDSPHarmonicSynthInputsSmoother> inputsSmoother_,
    std::unique_ptr<IDDSPHarmonicSynth> harmonicSynth_,
    std::unique_ptr<IDDSPFilteredNoiseSynth> noiseSynth_, const DDSPEffectConfig& config_)
    : inputsSmoother(std::move(inputsSmoother_)),
      harmonicSynth(std::move(harmonicSynth_)),
      noiseSynth(std::move(noiseSynth_)),
      config(config_) {
  // Tested on the members, since the parameters have been moved from and hold null by now.
  if (!inputsSmoother || !harmonicSynth || !noiseSynth) {
    throw std::invalid_argument(
        "DDSPSynthesisProcessor needs an inputs smoother, a harmonic synth and a noise synth");
  }
  checkSynthesisConfig(config);
  harmonicGain.setTimeConstantMs(config.synths_output_gains_smoothing_time_constant_ms);
  noiseGain.setTimeConstantMs(config.synths_output_gains_smoothing_time_constant_ms);
}

void DDSPSynthesisProcessor::prepare(double sampleRate_, int frameLength_) {
  if (frameLength_ < 1) {
    throw std::invalid_argument(
        "DDSPSynthesisProcessor needs a frame of at least one sample, not " +
        std::to_string(frameLength_));
  }
  const int h = config.model_num_harmonics;
  inputsSmoother->prepare(sampleRate_, h);
  inputsSmoother->setSmoothingTimeConstant(config.harmonic_synth_inputs_smoothing_time_constant_ms);
  harmonicGain.setSampleRate(sampleRate_);
  noiseGain.setSampleRate(sampleRate_);
  harmonicSynth->prepare(sampleRate_);
  noiseSynth->prepare(frameLength_, config.model_training_frame_size, config.model_num_noise_mags);
  sampleRate = sampleRate_;
  frameLength = frameLength_;
  const auto length = static_cast<std::size_t>(frameLength);
  f0PerSample.assign(length, 0.0f);
  amplitudePerSample.assign(length, 0.0f);
  // Room for h values per sample: a 480-sample frame with 60 harmonics takes 28800 floats, and h
  // of 0 leaves it empty.
  distributionPerSample.assign(length * static_cast<std::size_t>(h), 0.0f);
  harmonicOutput.assign(length, 0.0f);
  delayedHarmonicOutput.assign(length, 0.0f);
  noiseOutput.assign(length, 0.0f);
  // Has to follow noiseSynth->prepare, which receives the sizes its latency can depend on.
  harmonicDelay.setLength(noiseSynth->getLatencySamples());
}

void DDSPSynthesisProcessor::reset() {
  inputsSmoother->reset();
  harmonicSynth->reset();
  noiseSynth->reset();
  // The gains jump to their targets, so the first frame after a reset does not carry on a ramp
  // from before it.
  harmonicGain.skipToTarget();
  noiseGain.skipToTarget();
  harmonicDelay.clear();
}

// Synthesizes a whole frame whatever the size of output, and returns the number of samples
// written. With a frame of 480 and room for 400 it returns 400 and drops the last 80, while the
// gains and the delay have still moved on by 480.
int DDSPSynthesisProcessor::process(bool voiced, float f0Hz, const DDSPSynthParams& params,
                                    kivocore::span<float> output) {
  const int n = frameLength;
  DDSPHarmonicSynthInputsSmootherProcessData smoothing;
  smoothing.voiced = voiced;
  smoothing.f0 = f0Hz;
  smoothing.amplitude = params.amplitude;
  smoothing.harmonicDistribution = params.harmonicDistribution;
  smoothing.numSamples = n;
  smoothing.f0PerSample = f0PerSample;
  smoothing.amplitudePerSample = amplitudePerSample;
  smoothing.distributionPerSample = distributionPerSample;
  inputsSmoother->process(smoothing);

  DDSPHarmonicSynthProcessData synthesis;
  synthesis.f0PerSample = f0PerSample;
  synthesis.amplitudePerSample = amplitudePerSample;
  synthesis.distributionPerSample = distributionPerSample;
  synthesis.numHarmonics = config.model_num_harmonics;
  synthesis.numSamples = n;
  synthesis.output = harmonicOutput;
  harmonicSynth->process(synthesis);
  // The gain steps once per sample. The noise loop below takes as many steps, so both gain ramps
  // keep the same pace.
  for (float& x : harmonicOutput) x *= harmonicGain.getNextValue();

  noiseSynth->process(params.noiseMagnitudes, noiseOutput);
  for (float& x : noiseOutput) x *= noiseGain.getNextValue();

  harmonicDelay.process(harmonicOutput.data(), delayedHarmonicOutput.data(), n);
  const std::size_t written = std::min(output.size(), static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < written; ++i) output[i] = delayedHarmonicOutput[i] + noiseOutput[i];
  return static_cast<int>(written);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
