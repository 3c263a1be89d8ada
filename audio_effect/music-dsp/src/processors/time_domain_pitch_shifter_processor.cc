/*
 * Shifts the pitch of stereo blocks with two time-domain shifters, one per channel, or with the
 * first alone when the input is treated as mono. The parameter list is the source of the settings:
 * a block that gets past the shared block setup reads them into a snapshot, which is pushed into
 * the shifters about to run. Saving and loading state touch the parameters alone, so loaded values
 * take effect at the next such block.
 */
#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"

#include <algorithm>

#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// Reserving both places first means no shifter is moved while the vector fills. The ratio and the
// two modes given here are starting values that apply replaces before the first sample; the other
// three arguments stay as constructed.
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
  // The order of these appends has to agree with the k... indexes used to read the list back.
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Pitch Ratio", 0.25f, 4.0f, 1.0f,
                       Parameter::ScalingMode::Logarithmic, 1.0f);
  // The choice index is the enumerator's integer value, here and for "Mode": readSettings casts it
  // straight back, so renumbering either enum would change what a stored choice selects.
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
  // Read once per block, so a parameter changed midway through a block waits for the next one.
  settings = readSettings();
  apply(shifters[0]);
  if (parameters[kMonoInput].getBoolValue()) {
    // A mono signal often arrives in one channel with the other silent (a
    // one-channel host buffer in a stereo graph): it is taken as it is,
    // not averaged with the silence to half its level. Two live channels
    // are averaged.
    const auto silent = [n](const float* x) {
      return std::all_of(x, x + n, [](float v) { return v == 0.0f; });
    };
    // Silence means that every sample of this block is exactly zero; a single non-zero sample
    // makes the channel live.
    const bool leftSilent = silent(input.audio.getReadPointer(0, 0));
    const bool rightSilent = silent(input.audio.getReadPointer(1, 0));
    // The weights sum to 1 in every case: (1, 0) when the right or both are silent, (0, 1) when
    // just the left is, (0.5, 0.5) otherwise. Live samples 0.6 and 0.2 thus give 0.4.
    const float leftWeight = rightSilent ? 1.0f : leftSilent ? 0.0f : 0.5f;
    const float rightWeight = 1.0f - leftWeight;
    StereoEffectProcessing::forEachSample(input, output, n, [&](float l, float r) {
      const float y = shifters[0].process(leftWeight * l + rightWeight * r);
      return std::make_pair(y, y);
    });
    return;
  }
  // The second shifter is configured only on the path that runs it.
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
