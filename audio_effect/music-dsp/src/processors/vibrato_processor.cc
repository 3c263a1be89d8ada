/*
 * Applies a stereo vibrato whose rate, depth and wetness come from the parameter list at the start
 * of each processed block. Wetness glides towards its target sample by sample, while rate and
 * depth take theirs at once. Preparing must come before processing, since the vibrato and the
 * smoother both depend on the sample rate.
 */
#include "music_dsp/processors/vibrato_processor.h"

#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

VibratoProcessor::VibratoProcessor() {
  using Mode = Parameter::ScalingMode;
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Rate Hz", 1.0f, 8.0f, 4.0f, Mode::Linear, 1.0f, "Hz");
  appendFloatParameter(parameters, "Depth Semitone", 0.0f, 2.0f, 0.5f, Mode::Linear, 1.0f,
                       "semitones");
  appendFloatParameter(parameters, "Wetness", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
}

VibratoProcessor::Settings VibratoProcessor::readTargets() const {
  // Positional: the order has to follow the fields of Settings.
  return {parameters[kRateHz].getPlainValue(), parameters[kDepthSemitone].getPlainValue(),
          parameters[kWetness].getPlainValue()};
}

void VibratoProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  vibrato.setSampleRate(sampleRate);
  // The coefficient turns a time in milliseconds into a per-sample step, so it has to be
  // recomputed whenever the rate changes.
  wetnessSmoother.coefficient = DSP::smootherCoefficient(smoothingTimeMs, sampleRate);
  reset();
}

void VibratoProcessor::reset() {
  targets = readTargets();
  vibrato.reset();
  // Starting the smoother at the target avoids a glide from an old wetness after a reset.
  wetnessSmoother.reset(targets.wetness);
  current = targets;
}

void VibratoProcessor::process(const Core::Block& input, Core::Block& output) {
  const int n = StereoEffectProcessing::beginBlock(parameters, kBypass, input, output);
  if (n == 0) return;
  targets = readTargets();
  StereoEffectProcessing::forEachSample(input, output, n, [this](float l, float r) {
    current.rateHz = targets.rateHz;
    current.depthSemitones = targets.depthSemitones;
    current.wetness = wetnessSmoother.process(targets.wetness);
    vibrato.setRateHz(current.rateHz);
    vibrato.setDepthSemitones(current.depthSemitones);
    vibrato.setWetness(current.wetness);
    return vibrato.processStereo(l, r);
  });
}

// 20 ms in whole samples, 882 at 44100 Hz. The small addend keeps a product that lands just under
// an integer from being truncated to one sample less.
int VibratoProcessor::getLatencySamples() { return static_cast<int>(sampleRate * 0.02 + 0.000001); }

std::vector<std::uint8_t> VibratoProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool VibratoProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
