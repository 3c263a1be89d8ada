/*
 * Copies a block's audio, MIDI events and parameter changes to the output unaltered, and saves or
 * restores state through the shared processor state functions. Audio is limited by both blocks'
 * shapes; events go across even when there is no audio.
 */
#include "music_dsp/processors/through_processor.h"

#include <algorithm>

#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// process() does not consult these counts.
ThroughProcessor::ThroughProcessor(int numInputChannels_, int numOutputChannels_)
    : numInputChannels(numInputChannels_), numOutputChannels(numOutputChannels_) {}

void ThroughProcessor::process(const Core::Block& input, Core::Block& output) {
  // The buffers' own counts and lengths, not the declared ones, bound the
  // copy, so blocks of any shape are safe.
  const int channels = std::min(input.audio.getNumChannels(), output.audio.getNumChannels());
  // The smallest of the four wins: a count of 5 in an 8-sample buffer copies 5, leaving the rest
  // of the output untouched.
  const int samples = std::min({input.context.num_samples, output.context.num_samples,
                                input.audio.getNumSamples(), output.audio.getNumSamples()});
  if (!input.audio.isEmpty() && !output.audio.isEmpty() && samples > 0) {
    for (int c = 0; c < channels; ++c) {
      std::copy_n(input.audio.getReadPointer(c, 0), samples, output.audio.getWritePointer(c, 0));
    }
  }
  for (const auto& event : input.midi) {
    // A refused push means the output is full, so the later events are dropped.
    if (!output.midi.push_back(event)) break;
  }
  for (const auto& queue : input.parameter_changes) {
    for (const auto& point : queue.points) {
      output.parameter_changes.addParameterChange({queue.parameter_index, point.time, point.value});
    }
  }
}

std::vector<std::uint8_t> ThroughProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool ThroughProcessor::setState(std::vector<std::uint8_t> state) {
  return readProcessorState(state, parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
