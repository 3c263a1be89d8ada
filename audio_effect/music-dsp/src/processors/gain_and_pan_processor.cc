/*
 * Applies a gain in dB and, on stereo output, a pan, both smoothed. process first has the input
 * copied with gain into the output and then scales the two output channels in place. A parameter
 * with a change queue in the block is followed sample by sample. prepare and reset put the
 * smoothers on the current values.
 */
#include "music_dsp/processors/gain_and_pan_processor.h"

#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// Scales frame i of channels 0 and 1 in place, so the output must already hold the gained signal
// and have two channels.
void panSample(Core::Block& output, int i, float pan) {
  const auto gains = DSP::panToGains(pan);
  *output.audio.getWritePointer(0, i) *= gains.first;
  *output.audio.getWritePointer(1, i) *= gains.second;
}

}  // namespace

GainAndPanProcessor::GainAndPanProcessor(float initialGainDb, float initialPan, bool outputMuted_)
    : outputMuted(outputMuted_) {
  appendFloatParameter(parameters, "Gain dB", -70.0f, 35.0f, 0.0f, Parameter::ScalingMode::Power,
                       0.5f, "dB");
  appendFloatParameter(parameters, "Pan", -1.0f, 1.0f, 0.0f, Parameter::ScalingMode::Linear, 1.0f);
  parameters[kGainDb].setPlainValue(initialGainDb);
  parameters[kPan].setPlainValue(initialPan);
  // Run after the initial values are set, so the smoothers start on them and not on the 0 dB and
  // centre defaults.
  reset();
}

void GainAndPanProcessor::prepare(const PreparationSettings& settings) {
  const float c = DSP::smootherCoefficient(smoothingTimeMs, settings.sample_rate);
  gainSmoother.coefficient = c;
  panSmoother.coefficient = c;
  reset();
}

void GainAndPanProcessor::reset() {
  gainSmoother.reset(parameters[kGainDb].getPlainValue());
  // Pan is smoothed in its normalised form, which is what panToGains takes: -1, 0 and 1 become 0,
  // 0.5 and 1. process must feed the smoother the same form.
  panSmoother.reset(parameters[kPan].getNormalisedValue());
}

void GainAndPanProcessor::process(const Core::Block& input, Core::Block& output) {
  applyBlockParameterChanges(parameters, input.parameter_changes);
  const int n = GainProcessing::blockLength(input, output);
  // Parameter changes have been applied by this point, so a muted processor still keeps its values
  // current.
  if (outputMuted) {
    output.audio.clear();
    return;
  }
  const bool stereo = output.audio.getNumChannels() == 2;
  GainProcessing::copyWithGain(input, output, n, parameters[kGainDb],
                               GainProcessing::findQueue(input.parameter_changes, kGainDb),
                               gainSmoother);
  if (!stereo) return;
  Parameter& pan = parameters[kPan];
  if (const auto* queue = GainProcessing::findQueue(input.parameter_changes, kPan)) {
    for (int i = 0; i < n; ++i) {
      GainProcessing::followQueue(*queue, i, pan);
      panSample(output, i, panSmoother.process(pan.getNormalisedValue()));
    }
  } else {
    // With no queue the value is constant over the block and is read once; the smoother still runs
    // for each sample to finish its glide.
    const float target = pan.getNormalisedValue();
    for (int i = 0; i < n; ++i) panSample(output, i, panSmoother.process(target));
  }
}

std::vector<std::uint8_t> GainAndPanProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool GainAndPanProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
