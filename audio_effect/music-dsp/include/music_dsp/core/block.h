// What a processor consumes and produces per call: audio, the MIDI events and
// parameter changes that fall into the block, and the processing context.
// context.num_samples is the length processed; the audio may be longer.
#pragma once

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/core/parameter_changes.h"
#include "music_dsp/core/processing_context.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class Block {
 public:
  Block();
  explicit Block(int numChannels);
  // Zero-filled audio; throws std::invalid_argument for a negative count.
  Block(int numChannels, int numSamples);
  explicit Block(AudioBuffer&& audio);
  explicit Block(MidiEventBuffer&& midi);
  explicit Block(ParameterChanges&& parameter_changes);
  Block(AudioBuffer&& audio, MidiEventBuffer&& midi);
  Block(AudioBuffer&& audio, ParameterChanges&& parameter_changes);
  Block(MidiEventBuffer&& midi, ParameterChanges&& parameter_changes);
  Block(AudioBuffer&& audio, MidiEventBuffer&& midi, ParameterChanges&& parameter_changes);

  // Resizes the audio and sets context.num_samples. Allocates when the audio
  // grows: prepare steps only.
  void setNumSamples(int numSamples);
  // Silences the audio and empties the events and changes; the context stays.
  void clear();

  AudioBuffer audio;
  MidiEventBuffer midi;
  ParameterChanges parameter_changes;
  ProcessingContext context;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
