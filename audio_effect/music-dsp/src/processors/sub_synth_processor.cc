/*
 * Turns blocks of MIDI and parameter changes into stereo audio from a synth. Parameter values live
 * in `parameters`; the utilities copy them into `synthSettings`, and the synth sees them only when
 * that record is handed over with setSettings. process does this once per block before it renders,
 * while reset rebuilds the whole record. prepare must have succeeded before blocks are rendered,
 * since its maximum block length is what process checks against.
 */
#include "music_dsp/processors/sub_synth_processor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "music_dsp/dsp/wavetable_collection.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

using Instruments::SubSynth::ISubSynth;
using SubSynthProcessorUtilities::ISubSynthProcessorUtilityMethods;

SubSynthProcessor::SubSynthProcessor()
    : SubSynthProcessor(Instruments::SubSynth::makeSubSynth(
                            std::make_shared<const DSP::WavetableCollection>(20.0f, 22050.0f, 2.0f),
                            kNumVoices),
                        std::make_unique<SubSynthProcessorUtilities::SubSynthProcessorUtilityMethods>()) {}

SubSynthProcessor::SubSynthProcessor(std::unique_ptr<ISubSynth> synth_,
                                     std::unique_ptr<ISubSynthProcessorUtilityMethods> utilities_)
    : parameters(SubSynthProcessorUtilities::createParameters()),
      synth(std::move(synth_)),
      utilities(std::move(utilities_)) {}

void SubSynthProcessor::prepare(const PreparationSettings& settings) {
  // Kept only once the synth took them: after a refused rate the processor
  // stays as unprepared as before and leaves blocks alone.
  synth->prepare(settings.sample_rate, settings.maximum_block_length);
  preparation = settings;
  reset();
}

// Rewrites the full record from the parameters, so values changed outside process, for example by
// setState, also reach the synth. The settings go in before the synth's own reset.
void SubSynthProcessor::reset() {
  utilities->updateSettings(parameters, synthSettings);
  synth->setSettings(synthSettings);
  synth->reset();
}

void SubSynthProcessor::process(const Core::Block& input, Core::Block& output) {
  const int length = input.context.num_samples;
  if (length > preparation.maximum_block_length) return;
  output.audio.clear();
  if (output.audio.getNumChannels() != 2) return;
  for (const auto& queue : input.parameter_changes) {
    if (queue.points.empty() || !isValidParameterIndex(parameters.parameters, queue.parameter_index)) {
      continue;
    }
    // Only the last point of a queue counts, and it holds for the whole block: points 0.2 and 0.9
    // give 0.9 from the first sample on.
    utilities->applyParameterChange(queue.parameter_index, queue.points.back().value, parameters,
                                    synthSettings);
  }
  synth->setSettings(synthSettings);

  const int n = std::max(0, std::min(length, output.audio.getNumSamples()));
  float* left = output.audio.getWritePointer(0, 0);
  float* right = output.audio.getWritePointer(1, 0);
  const double tempo = input.context.tempo;
  const double beat = input.context.beat_position;
  auto event = input.midi.begin();
  const auto end = input.midi.end();
  int p = 0;
  // Audio up to each event's sample, then the event; events at or after the
  // block's end (or at no number) are not played.
  const double blockEnd = static_cast<double>(n);
  while (p < n) {
    const int remaining = n - p;
    int untilEvent = remaining;
    if (event != end && event->time < blockEnd) {
      // The time is cut to a whole sample: at p = 0 an event at 10.7 lets samples 0 to 9 render
      // first and is then handled at p = 10. A time at or below zero, or one already passed, makes
      // the count zero, so the event is played at once.
      untilEvent = event->time > 0.0 ? static_cast<int>(event->time) - p : -p;
    }
    const int count = std::min(remaining, std::max(0, untilEvent));
    if (count > 0) {
      synth->render({{left + p, right + p}, count, tempo, beat});
      p += count;
    }
    if (event != end && event->time < blockEnd) {
      synth->handleMidiEvent(*event);
      ++event;
    } else if (count == 0) {
      break;
    }
  }
}

std::vector<std::uint8_t> SubSynthProcessor::getState() {
  return writeProcessorStateBytes(parameters.parameters);
}

bool SubSynthProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    const std::string text(state.begin(), state.end());
    const bool read = readProcessorState(utilities->migrateState(text, parameters), parameters.parameters);
    // Runs even when the read reports false, so the synth follows whatever the parameters now
    // hold.
    reset();
    return read;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
