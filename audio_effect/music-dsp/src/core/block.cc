/*
 * Bundles audio, MIDI events and parameter changes with a playback context. The constructors all
 * delegate to the one that takes the three parts, which is where the context is set up; a part the
 * caller leaves out is replaced by a new one. Resizing goes through the block so that the
 * context's sample count follows the audio.
 */
#include "music_dsp/core/block.h"

#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

MidiEventBuffer freshMidi() { return MidiEventBuffer(MidiEventBuffer::kBlockCapacity); }
ParameterChanges freshChanges() { return ParameterChanges(ParameterChanges::kBlockCapacity); }

}  // namespace

Block::Block() : Block(0, 0) {}

Block::Block(int numChannels) : Block(numChannels, 0) {}

Block::Block(int numChannels, int numSamples) : Block(AudioBuffer(numChannels, numSamples)) {}

Block::Block(AudioBuffer&& audio_) : Block(std::move(audio_), freshMidi(), freshChanges()) {}

Block::Block(MidiEventBuffer&& midi_) : Block(AudioBuffer(), std::move(midi_), freshChanges()) {}

Block::Block(ParameterChanges&& parameter_changes_)
    : Block(AudioBuffer(), freshMidi(), std::move(parameter_changes_)) {}

Block::Block(AudioBuffer&& audio_, MidiEventBuffer&& midi_)
    : Block(std::move(audio_), std::move(midi_), freshChanges()) {}

Block::Block(AudioBuffer&& audio_, ParameterChanges&& parameter_changes_)
    : Block(std::move(audio_), freshMidi(), std::move(parameter_changes_)) {}

Block::Block(MidiEventBuffer&& midi_, ParameterChanges&& parameter_changes_)
    : Block(AudioBuffer(), std::move(midi_), std::move(parameter_changes_)) {}

Block::Block(AudioBuffer&& audio_, MidiEventBuffer&& midi_, ParameterChanges&& parameter_changes_)
    : audio(std::move(audio_)),
      midi(std::move(midi_)),
      parameter_changes(std::move(parameter_changes_)) {
  // Reads the member, not audio_, which has already been moved from.
  context.num_samples = audio.getNumSamples();
  context.sample_position = 0;
  context.is_playing = true;
}

void Block::setNumSamples(int numSamples) {
  // The audio is resized first because it throws on a negative count, which then leaves the
  // context unchanged.
  audio.setNumSamples(numSamples);
  context.num_samples = numSamples;
}

// Audio is silenced but keeps its length, and the context is not reset.
void Block::clear() {
  audio.clear();
  midi.clear();
  parameter_changes.clear();
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
