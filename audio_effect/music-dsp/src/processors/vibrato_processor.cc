#include "music_dsp/processors/vibrato_processor.h"

#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

VibratoProcessor::VibratoProcessor() {
  using Mode = Parameter::ScalingMode;
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Rate Hz", 1.0f, 8.0f, 4.0f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Depth Semitone", 0.0f, 2.0f, 0.5f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Wetness", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
}

VibratoProcessor::Settings VibratoProcessor::readTargets() const {
  return {parameters[kRateHz].getPlainValue(), parameters[kDepthSemitone].getPlainValue(),
          parameters[kWetness].getPlainValue()};
}

void VibratoProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  vibrato.setSampleRate(sampleRate);
  wetnessSmoother.coefficient = DSP::smootherCoefficient(smoothingTimeMs, sampleRate);
  reset();
}

void VibratoProcessor::reset() {
  targets = readTargets();
  vibrato.reset();
  wetnessSmoother.reset(targets.wetness);
  current = targets;
}

void VibratoProcessor::process(const Core::Block& input, Core::Block& output) {
  applyBlockParameterChanges(parameters, input.parameter_changes);
  const int n = GainProcessing::blockLength(input, output);
  if (parameters[kBypass].getBoolValue()) {
    GainProcessing::copyExistingChannels(input, output, n);
    return;
  }
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() != 2) return;
  targets = readTargets();
  const float* inL = input.audio.getReadPointer(0, 0);
  const float* inR = input.audio.getReadPointer(1, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  for (int i = 0; i < n; ++i) {
    current.rateHz = targets.rateHz;
    current.depthSemitones = targets.depthSemitones;
    current.wetness = wetnessSmoother.process(targets.wetness);
    vibrato.setRateHz(current.rateHz);
    vibrato.setDepthSemitones(current.depthSemitones);
    vibrato.setWetness(current.wetness);
    const auto y = vibrato.processStereo(inL[i], inR[i]);
    outL[i] = y.first;
    outR[i] = y.second;
  }
}

int VibratoProcessor::getLatencySamples() {
  return static_cast<int>(sampleRate * 0.02 + 0.000001);
}

std::vector<std::uint8_t> VibratoProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool VibratoProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
