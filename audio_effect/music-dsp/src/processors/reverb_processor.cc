/*
 * Runs a stereo reverb whose controls come from a parameter list and are smoothed sample by
 * sample. Values pass through three stages: readTargets turns the parameters into plain settings
 * once per block, process moves the current settings towards them, and handToReverb passes the
 * result to the reverb before each sample is computed. prepare sets the sample rate and ends in
 * reset, which drops any glide in progress. Saved state covers the parameters alone, so the
 * reverb's sound in progress is not part of it.
 */
#include "music_dsp/processors/reverb_processor.h"

#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

ReverbProcessor::ReverbProcessor() {
  using Mode = Parameter::ScalingMode;
  // The append order fixes each parameter's index, and readTargets looks them up by the k
  // constants, so a parameter added or moved here needs the same change in those constants. The
  // names matter as well: readProcessorState finds saved values by name, and a renamed parameter
  // would keep its present value when an older state is loaded.
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Decay Time", 0.5f, 16.0f, 3.0f, Mode::Linear, 1.0f, "s");
  appendFloatParameter(parameters, "Damp", 0.0f, 1.0f, 0.5f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Mod Depth", 0.0f, 1.0f, 0.0f, Mode::Linear, 1.0f);
  // The default is the bottom of the range, where the lines stand still.
  appendFloatParameter(parameters, "Mod Rate", 0.01f, 7.5f, 0.01f, Mode::Linear, 1.0f, "Hz");
  appendFloatParameter(parameters, "Wet Gain", -36.0f, 12.0f, 0.0f, Mode::Linear, 1.0f, "dB");
  appendFloatParameter(parameters, "Wet Stereo Width", 0.0f, 2.0f, 1.0f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Wet Mix", 0.0f, 1.0f, 0.5f, Mode::Linear, 1.0f);
  appendBoolParameter(parameters, "Wet LP Bypass", true);
  appendBoolParameter(parameters, "Wet HP Bypass", true);
  appendFloatParameter(parameters, "Wet LP Freq", 20.0f, 20000.0f, 20000.0f, Mode::Logarithmic,
                       1.0f, "Hz");
  appendFloatParameter(parameters, "Wet HP Freq", 20.0f, 20000.0f, 20.0f, Mode::Logarithmic, 1.0f,
                       "Hz");
  appendFloatParameter(parameters, "Wet LP Res", 0.1f, 20.0f, 1.0f, Mode::Logarithmic, 1.0f);
  appendFloatParameter(parameters, "Wet HP Res", 0.1f, 20.0f, 1.0f, Mode::Logarithmic, 1.0f);
}

// Collects one consistent set of settings in the units the reverb setters take.
ReverbProcessor::Settings ReverbProcessor::readTargets() const {
  Settings s;
  s.decayTime = parameters[kDecayTime].getPlainValue();
  s.damping = parameters[kDamp].getPlainValue();
  s.modulationDepth = parameters[kModDepth].getPlainValue();
  s.modulationRate = parameters[kModRate].getPlainValue();
  // Converted before smoothing, so the glide runs on the linear gain and not on decibels; 0 dB
  // becomes a gain of 1.
  s.wetGain = decibelsToGain(parameters[kWetGain].getPlainValue());
  s.wetStereoWidth = parameters[kWetStereoWidth].getPlainValue();
  s.wetMix = parameters[kWetMix].getPlainValue();
  s.lowPassBypass = parameters[kWetLowPassBypass].getBoolValue();
  s.highPassBypass = parameters[kWetHighPassBypass].getBoolValue();
  s.lowPassFrequency = parameters[kWetLowPassFreq].getPlainValue();
  s.highPassFrequency = parameters[kWetHighPassFreq].getPlainValue();
  s.lowPassResonance = parameters[kWetLowPassRes].getPlainValue();
  s.highPassResonance = parameters[kWetHighPassRes].getPlainValue();
  return s;
}

void ReverbProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  reverb.setSampleRate(sampleRate);
  StereoEffectProcessing::setSmoothingTime(smoothers, smoothingTimeMs, sampleRate);
  reset();
}

// Jumps straight to the parameter values: targets, current settings and smoothers all start out
// equal, so the first block after a reset has no glide from older values.
void ReverbProcessor::reset() {
  targets = readTargets();
  current = targets;
  reverb.reset();
  // The entries must stand in the order of the Smoothed constants, since the loop below pairs them
  // by position. Modulation rate and the two bypass flags are missing because process copies them
  // without smoothing.
  const float values[kSmoothedCount] = {targets.decayTime,        targets.damping,
                                        targets.modulationDepth,  targets.wetGain,
                                        targets.wetStereoWidth,   targets.wetMix,
                                        targets.lowPassFrequency, targets.highPassFrequency,
                                        targets.lowPassResonance, targets.highPassResonance};
  for (int i = 0; i < kSmoothedCount; ++i) smoothers[static_cast<std::size_t>(i)].reset(values[i]);
}

void ReverbProcessor::handToReverb() {
  reverb.setDecayTime(current.decayTime);
  reverb.setDamping(current.damping);
  reverb.setModulationDepth(current.modulationDepth);
  reverb.setModulationRate(current.modulationRate);
  reverb.setWetGain(current.wetGain);
  reverb.setStereoWidth(current.wetStereoWidth);
  reverb.setWetMix(current.wetMix);
  reverb.setLowPassBypass(current.lowPassBypass);
  reverb.setHighPassBypass(current.highPassBypass);
  reverb.setLowPassFrequency(current.lowPassFrequency);
  reverb.setHighPassFrequency(current.highPassFrequency);
  reverb.setLowPassResonance(current.lowPassResonance);
  reverb.setHighPassResonance(current.highPassResonance);
}

void ReverbProcessor::process(const Core::Block& input, Core::Block& output) {
  const int n = StereoEffectProcessing::beginBlock(parameters, kBypass, input, output);
  // Read even for an empty block, so targets stays in step with the parameters.
  targets = readTargets();
  if (n == 0) return;
  StereoEffectProcessing::forEachSample(input, output, n, [this](float l, float r) {
    // Advances one smoother by one sample. Each smoother may be stepped only once per sample, or
    // its glide would run faster than the smoothing time set in prepare.
    auto step = [this](Smoothed s, float target) {
      return smoothers[static_cast<std::size_t>(s)].process(target);
    };
    current.decayTime = step(kSmoothDecay, targets.decayTime);
    current.damping = step(kSmoothDamping, targets.damping);
    current.modulationDepth = step(kSmoothDepth, targets.modulationDepth);
    current.modulationRate = targets.modulationRate;
    current.wetGain = step(kSmoothWetGain, targets.wetGain);
    current.wetStereoWidth = step(kSmoothWidth, targets.wetStereoWidth);
    current.wetMix = step(kSmoothMix, targets.wetMix);
    current.lowPassBypass = targets.lowPassBypass;
    current.highPassBypass = targets.highPassBypass;
    current.lowPassFrequency = step(kSmoothLowPassFreq, targets.lowPassFrequency);
    current.highPassFrequency = step(kSmoothHighPassFreq, targets.highPassFrequency);
    current.lowPassResonance = step(kSmoothLowPassRes, targets.lowPassResonance);
    current.highPassResonance = step(kSmoothHighPassRes, targets.highPassResonance);
    handToReverb();
    return reverb.process(l, r);
  });
}

// Gives a fixed upper figure, twice the longest decay the parameter allows, whatever the present
// setting. With the range ending at 16 s and a rate of 48000 Hz this is 2 * 16 * 48000 = 1536000
// samples.
int ReverbProcessor::getTailSamples() {
  const float longest = parameters[kDecayTime].normalisedToPlain(1.0f);
  return static_cast<int>(2.0 * static_cast<double>(longest) * sampleRate);
}

std::vector<std::uint8_t> ReverbProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

// Changes the parameters only. The smoothers keep their position, so the next processed block
// glides from the old sound to the loaded one unless reset is called first.
bool ReverbProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
