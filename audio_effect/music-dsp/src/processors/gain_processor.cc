/*
 * Applies one smoothed gain in dB from input to output. The constructor, prepare and reset all
 * place the smoother on the parameter's current value, and process hands the copying to the shared
 * gain helper along with any queued changes.
 */
#include "music_dsp/processors/gain_processor.h"

#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

GainProcessor::GainProcessor(float initialGainDb, int numInputChannels_, int numOutputChannels_,
                             bool smoothingDisabled_)
    : numInputChannels(numInputChannels_),
      numOutputChannels(numOutputChannels_),
      smoothingDisabled(smoothingDisabled_) {
  appendFloatParameter(parameters, "Gain dB", -70.0f, 35.0f, 0.0f, Parameter::ScalingMode::Power,
                       0.5f, "dB");
  parameters[kGainDb].setPlainValue(initialGainDb);
  // Read back from the parameter and not taken from initialGainDb, so the smoother starts on the
  // value the parameter actually holds.
  smoother.reset(parameters[kGainDb].getPlainValue());
}

void GainProcessor::prepare(const PreparationSettings& settings) {
  smoother.coefficient =
      DSP::smootherCoefficientOrZero(smoothingTimeMs, settings.sample_rate, smoothingDisabled);
  // Snaps the smoother, so a newly prepared processor starts at its set gain without a glide.
  reset();
}

void GainProcessor::reset() { smoother.reset(parameters[kGainDb].getPlainValue()); }

void GainProcessor::process(const Core::Block& input, Core::Block& output) {
  const int n = GainProcessing::blockLength(input, output);
  GainProcessing::copyWithGain(input, output, n, parameters[kGainDb],
                               GainProcessing::findQueue(input.parameter_changes, kGainDb),
                               smoother);
}

std::vector<std::uint8_t> GainProcessor::getState() { return writeProcessorStateBytes(parameters); }

bool GainProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
