// Standard MIDI files as music-DSP event buffers: one buffer per file track,
// times in beats (quarter notes), with the file's first tempo, time signature
// and key; and the way back to a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"
#include "music_dsp/core/i_resource.h"
#include "music_dsp/core/midi_event.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/core/time_signature.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace MidiFile {

struct MidiFileInfo {
  // Beats per minute.
  std::optional<double> tempo;
  std::optional<Core::TimeSignature> timeSignature;
  std::optional<MusicalKey> key;
};

struct MidiFileData {
  std::vector<Core::MidiEventBuffer> tracks;
  MidiFileInfo info;
};

// Throws std::runtime_error "Can't load midi from resource with uri <uri>"
// when the bytes are no readable standard MIDI file.
MidiFileData loadMidiFromResource(const IResource& resource);
// Also lets readWholeFile's MissingResourceException through.
MidiFileData loadMidiFromFile(const std::string& path);
// A format-1 file at 480 ticks per beat: the info and the first buffer in the
// first track, every further buffer in a track of its own. False, and no
// file written, when it cannot be created or when a buffer holds an event
// before its predecessor or at a time that no tick can carry.
bool saveMidiFile(const std::string& path, const MidiFileData& data);

// The track's note off, note on, control change, program change, channel
// pressure and pitch bend messages, at tick / timeBase beats.
Core::MidiEventBuffer convertOstrelMidiEventList(const ostrel::MIDI_TRACK& track, int timeBase);
// The first tempo, time signature and key of the stream's merged track.
MidiFileInfo readMidiFileInfo(const ostrel::MIDI_STREAM& stream);
// Tempo, time signature and key meta events, those present, at delta 0.
// False when the track cannot take more events.
bool writeMidiFileInfo(const MidiFileInfo& info, ostrel::MIDI_TRACK& track);

}  // namespace MidiFile
}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
