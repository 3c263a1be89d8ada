/*
 * Runs a stereo chorus whose settings come from a parameter list. Each block takes one reading of
 * the parameters as targets, then every sample moves the smoothed settings a step towards them,
 * hands all of them to the chorus and processes one stereo pair. The targets, smoothers and
 * smoothed copy are shared by reset and process, so prepare must run first to give the smoothers
 * their coefficient and starting values.
 */
#include "music_dsp/processors/chorus_processor.h"

#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// The values returned by the append calls are not kept. Parameters are read back through constants
// such as kDelay, so the order of these calls must match those constants.
ChorusProcessor::ChorusProcessor() {
  using Mode = Parameter::ScalingMode;
  appendBoolParameter(parameters, "Bypass", false);
  appendFloatParameter(parameters, "Delay", 0.5f, 20.0f, 4.0f, Mode::Linear, 1.0f, "ms");
  appendFloatParameter(parameters, "Rate", 0.0f, 4.0f, 1.0f, Mode::Linear, 1.0f, "Hz");
  appendFloatParameter(parameters, "Depth", 0.0f, 5.0f, 2.0f, Mode::Linear, 1.0f, "ms");
  appendFloatParameter(parameters, "Stereo Phase Offset", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Feedback", 0.0f, 0.96f, 0.0f, Mode::Linear, 1.0f);
  appendFloatParameter(parameters, "Wetness", 0.0f, 1.0f, 1.0f, Mode::Linear, 1.0f);
}

ChorusProcessorParameters::DSPSettings ChorusProcessor::readTargets() const {
  ChorusProcessorParameters::DSPSettings s;
  s.delayMs = parameters[kDelay].getPlainValue();
  s.rateHz = parameters[kRate].getPlainValue();
  s.depthMs = parameters[kDepth].getPlainValue();
  s.stereoPhaseOffset = parameters[kStereoPhaseOffset].getPlainValue();
  s.feedback = parameters[kFeedback].getPlainValue();
  s.wetness = parameters[kWetness].getPlainValue();
  return s;
}

void ChorusProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  chorus.setSampleRate(sampleRate);
  // One coefficient serves all four smoothers. It depends on the sample rate, so it is worked out
  // again at each prepare to keep the smoothing time the same in milliseconds.
  const float c = DSP::smootherCoefficient(smoothingTimeMs, sampleRate);
  for (auto* s : {&delaySmoother, &depthSmoother, &stereoPhaseOffsetSmoother, &wetnessSmoother}) {
    s->coefficient = c;
  }
  reset();
}

void ChorusProcessor::reset() {
  // Targets are read before the smoothers are reset, so each smoother starts on the current
  // parameter value and the first block does not glide in from an old one.
  targets = readTargets();
  chorus.clear();
  delaySmoother.reset(targets.delayMs);
  depthSmoother.reset(targets.depthMs);
  stereoPhaseOffsetSmoother.reset(targets.stereoPhaseOffset);
  wetnessSmoother.reset(targets.wetness);
  smoothed = targets;
}

void ChorusProcessor::process(const Core::Block& input, Core::Block& output) {
  // The block setup receives the parameters and the bypass index and can end the call by returning
  // 0. Targets are read only after it, and keep their previous values when it returns 0.
  const int n = StereoEffectProcessing::beginBlock(parameters, kBypass, input, output);
  if (n == 0) return;
  targets = readTargets();
  StereoEffectProcessing::forEachSample(input, output, n, [this](float l, float r) {
    smoothed.delayMs = delaySmoother.process(targets.delayMs);
    smoothed.depthMs = depthSmoother.process(targets.depthMs);
    smoothed.stereoPhaseOffset = stereoPhaseOffsetSmoother.process(targets.stereoPhaseOffset);
    smoothed.wetness = wetnessSmoother.process(targets.wetness);
    // Rate and feedback skip the smoothing and change in one step at a block start, while delay,
    // depth, phase offset and wetness glide.
    smoothed.rateHz = targets.rateHz;
    smoothed.feedback = targets.feedback;
    // The setters run before the chorus handles the pair, so a sample is processed with its own
    // smoothed values and not those of the sample before.
    chorus.setDelayMs(smoothed.delayMs);
    chorus.setRateHz(smoothed.rateHz);
    chorus.setDepthMs(smoothed.depthMs);
    chorus.setStereoPhaseOffset(smoothed.stereoPhaseOffset);
    chorus.setFeedback(smoothed.feedback);
    chorus.setWetness(smoothed.wetness);
    return chorus.process(l, r);
  });
}

// The tail is computed for the top of the delay and feedback ranges, not for their current values,
// so moving a control does not change it. At 48000 Hz the longest delay of 20 ms gives 960
// samples, which is combined with a feedback of 0.96 and a floor of -80 dB.
int ChorusProcessor::getTailSamples() {
  const Parameter& delay = parameters[kDelay];
  const Parameter& feedback = parameters[kFeedback];
  const auto d =
      static_cast<int>(static_cast<double>(delay.normalisedToPlain(1.0f)) * sampleRate / 1000.0);
  return DSP::feedbackTailLengthSamples(d, feedback.normalisedToPlain(1.0f), -80.0f);
}

std::vector<std::uint8_t> ChorusProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool ChorusProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
