#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"

#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

std::vector<DSP::TimeDomainPitchShifter> makeShifters(int frameLength, int halfWidth,
                                                      float historyFactor) {
  std::vector<DSP::TimeDomainPitchShifter> shifters;
  shifters.reserve(2);
  for (int c = 0; c < 2; ++c) {
    shifters.emplace_back(1.0f, frameLength, halfWidth, InterpolationMode::Lagrange4,
                          historyFactor, ResamplingQuality::Moderate);
  }
  return shifters;
}

}  // namespace

TimeDomainPitchShifterProcessor::TimeDomainPitchShifterProcessor(int frameLength, int halfWidth,
                                                                 float historyFactor,
                                                                 bool monoInput)
    : shifters(makeShifters(frameLength, halfWidth, historyFactor)) {
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Pitch Ratio", 0.25f, 4.0f, 1.0f,
                       Parameter::ScalingMode::Logarithmic, 1.0f);
  appendChoiceParameter(
      parameters, "Interpolation Mode", 6, 1,
      [](int v) { return interpolationModeToString(static_cast<InterpolationMode>(v)); },
      [](const std::string& text) { return static_cast<int>(interpolationModeFromString(text)); });
  appendBoolParameter(parameters, "Mono Input", true);
  appendChoiceParameter(
      parameters, "Mode", 4, 1,
      [](int v) { return resamplingQualityToString(static_cast<ResamplingQuality>(v)); },
      [](const std::string& text) { return static_cast<int>(resamplingQualityFromString(text)); });
  parameters[kMonoInput].setPlainValue(monoInput);
}

TimeDomainPitchShifterProcessor::Settings TimeDomainPitchShifterProcessor::readSettings() const {
  Settings s;
  s.pitchRatio = parameters[kPitchRatio].getPlainValue();
  s.interpolationMode = static_cast<InterpolationMode>(parameters[kInterpolationMode].getChoiceValue());
  s.searchMode = static_cast<ResamplingQuality>(parameters[kMode].getChoiceValue());
  return s;
}

void TimeDomainPitchShifterProcessor::apply(DSP::TimeDomainPitchShifter& shifter) const {
  shifter.setPitchRatio(settings.pitchRatio);
  shifter.setInterpolationMode(settings.interpolationMode);
  shifter.setSearchMode(settings.searchMode);
}

void TimeDomainPitchShifterProcessor::prepare(const PreparationSettings& preparation) {
  sampleRate = preparation.sample_rate;
  reset();
}

void TimeDomainPitchShifterProcessor::reset() {
  settings = readSettings();
  for (auto& shifter : shifters) shifter.reset();
}

void TimeDomainPitchShifterProcessor::process(const Core::Block& input, Core::Block& output) {
  applyBlockParameterChanges(parameters, input.parameter_changes);
  const int n = GainProcessing::blockLength(input, output);
  if (parameters[kBypass].getBoolValue()) {
    GainProcessing::copyExistingChannels(input, output, n);
    return;
  }
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() != 2) return;
  settings = readSettings();
  apply(shifters[0]);
  const float* inL = input.audio.getReadPointer(0, 0);
  const float* inR = input.audio.getReadPointer(1, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  if (parameters[kMonoInput].getBoolValue()) {
    for (int i = 0; i < n; ++i) {
      const float y = shifters[0].process(0.5f * (inL[i] + inR[i]));
      outL[i] = y;
      outR[i] = y;
    }
    return;
  }
  apply(shifters[1]);
  for (int i = 0; i < n; ++i) {
    outL[i] = shifters[0].process(inL[i]);
    outR[i] = shifters[1].process(inR[i]);
  }
}

std::vector<std::uint8_t> TimeDomainPitchShifterProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool TimeDomainPitchShifterProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
