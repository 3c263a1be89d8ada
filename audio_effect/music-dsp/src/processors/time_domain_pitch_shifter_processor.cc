#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"

#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

std::vector<DSP::TimeDomainPitchShifter> makeShifters(int frameLength, int halfWidth,
                                                      float historyFactor) {
  std::vector<DSP::TimeDomainPitchShifter> shifters;
  shifters.reserve(2);
  for (int c = 0; c < 2; ++c) {
    shifters.emplace_back(1.0f, frameLength, halfWidth, InterpolationMode::Lagrange4, historyFactor,
                          ResamplingQuality::Moderate);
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
  s.interpolationMode =
      static_cast<InterpolationMode>(parameters[kInterpolationMode].getChoiceValue());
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
  const int n = StereoEffectProcessing::beginBlock(parameters, kBypass, input, output);
  if (n == 0) return;
  settings = readSettings();
  apply(shifters[0]);
  if (parameters[kMonoInput].getBoolValue()) {
    StereoEffectProcessing::forEachSample(input, output, n, [this](float l, float r) {
      const float y = shifters[0].process(0.5f * (l + r));
      return std::make_pair(y, y);
    });
    return;
  }
  apply(shifters[1]);
  StereoEffectProcessing::forEachSample(input, output, n, [this](float l, float r) {
    return std::make_pair(shifters[0].process(l), shifters[1].process(r));
  });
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
