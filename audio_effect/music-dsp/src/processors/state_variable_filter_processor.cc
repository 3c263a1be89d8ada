/*
 * Filters one or two audio channels with settings that glide to their parameter values. process
 * applies the block's parameter changes and reads the targets once, then moves the smoothers one
 * step per sample and updates both filters before filtering. prepare sets the sample rate and the
 * smoothing, and reset jumps straight to the targets.
 */
#include "music_dsp/processors/state_variable_filter_processor.h"

#include <algorithm>

#include "music_dsp/dsp/frequency_warping.h"
#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// The order of these calls must match the index constants that readTargets uses. A "Filter Mode"
// choice number is cast directly to the filter type.
StateVariableFilterProcessor::StateVariableFilterProcessor(DSP::FilterType initialType)
    : filters{DSP::StateVariableFilter(initialType, false),
              DSP::StateVariableFilter(initialType, false)} {
  // The ten audible types; "Undefined" is not offered.
  appendChoiceParameter(
      parameters, "Filter Mode", 10, 0,
      [](int choice) { return DSP::filterTypeToString(static_cast<DSP::FilterType>(choice)); },
      [](const std::string& text) { return static_cast<int>(DSP::filterTypeFromString(text)); });
  appendFloatParameter(parameters, "Cutoff Freq", 20.0f, 20000.0f, 1000.0f,
                       Parameter::ScalingMode::Logarithmic, 1.0f, "Hz");
  appendFloatParameter(parameters, "Resonance", 0.1f, 20.0f, 1.0f,
                       Parameter::ScalingMode::Logarithmic, 1.0f);
  appendFloatParameter(parameters, "Gain dB", -20.0f, 20.0f, 0.0f, Parameter::ScalingMode::Linear,
                       1.0f, "dB");
  appendFloatParameter(parameters, "Morph", -1.0f, 1.0f, 0.0f, Parameter::ScalingMode::Linear,
                       1.0f);
}

void StateVariableFilterProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  for (auto& filter : filters) filter.setSampleRate(sampleRate);
  const float c = DSP::smootherCoefficient(smoothingTimeMs, sampleRate);
  for (auto* smoother : {&cutoffSmoother, &resonanceSmoother, &gainSmoother, &morphSmoother}) {
    smoother->coefficient = c;
  }
  reset();
}

void StateVariableFilterProcessor::reset() {
  for (auto& filter : filters) filter.reset();
  target = readTargets();
  current = target;
  // Starting the smoothers at the targets avoids a glide from values used before the reset.
  cutoffSmoother.reset(target.cutoffHz);
  resonanceSmoother.reset(target.resonance);
  gainSmoother.reset(target.gain);
  morphSmoother.reset(target.morph);
}

StateVariableFilterProcessor::Settings StateVariableFilterProcessor::readTargets() const {
  Settings s;
  s.mode = static_cast<DSP::FilterType>(parameters[kFilterMode].getChoiceValue());
  s.cutoffHz = parameters[kCutoffFreq].getPlainValue();
  s.resonance = parameters[kResonance].getPlainValue();
  // Smoothing runs on the linear gain, not on decibels; 0 dB gives 1.
  s.gain = decibelsToGain(parameters[kGainDb].getPlainValue());
  s.morph = parameters[kMorph].getPlainValue();
  return s;
}

void StateVariableFilterProcessor::advanceAndApply(const Settings& t) {
  // The mode switches at once, as there is nothing between two types to glide through.
  current.mode = t.mode;
  current.cutoffHz = cutoffSmoother.process(t.cutoffHz);
  current.resonance = resonanceSmoother.process(t.resonance);
  current.gain = gainSmoother.process(t.gain);
  current.morph = morphSmoother.process(t.morph);
  for (auto& filter : filters) {
    filter.setType(current.mode);
    // The cutoff parameter reaches 20000 Hz, which is above half the sample rate at 32 kHz, for
    // example.
    filter.setCutoffFrequency(DSP::belowNyquist(current.cutoffHz, sampleRate));
    // The filter takes the inverse of twice the resonance: 0.1 gives 5, 1 gives 0.5 and 20 gives
    // 0.025. The parameter's minimum of 0.1 keeps the divisor above zero.
    filter.setResonance(1.0f / (2.0f * current.resonance));
    filter.setGain(current.gain);
    filter.setMorph(current.morph);
  }
}

void StateVariableFilterProcessor::process(const Core::Block& input, Core::Block& output) {
  applyBlockParameterChanges(parameters, input.parameter_changes);
  target = readTargets();
  const int channels = input.audio.getNumChannels();
  // There are two filters, so other channel counts leave the output untouched, though their
  // parameter changes have been applied.
  if (channels != 1 && channels != 2) return;
  if (output.audio.getNumChannels() < channels) return;
  const int n = GainProcessing::blockLength(input, output);
  // Samples form the outer loop because the channels share the smoothers; with channels outside,
  // stereo would advance them twice per sample.
  for (int i = 0; i < n; ++i) {
    advanceAndApply(target);
    for (int c = 0; c < channels; ++c) {
      *output.audio.getWritePointer(c, i) =
          filters[c].processSample(*input.audio.getReadPointer(c, i));
    }
  }
}

int StateVariableFilterProcessor::getTailSamples() {
  // Two seconds, rounded up to a power of two: 48 kHz gives 96000 and then 131072.
  const auto twoSeconds = static_cast<std::uint32_t>(2.0 * sampleRate);
  if (twoSeconds == 0) return 0;
  return static_cast<int>(DSP::nextPowerOfTwo(twoSeconds));
}

std::vector<std::uint8_t> StateVariableFilterProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool StateVariableFilterProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
