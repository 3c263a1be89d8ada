// Reads and writes the text meta events of a stream, describes and rewrites
// the head of a track (bank, program, volume, pan, name), and edits the
// system-exclusive events of a stream. Text getters copy into a caller's
// buffer, cut to fit, and return the full text length.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"
#include "common_util/span.h"

namespace ostrel {

// The first or second track-name event, the first copyright event, of track 0;
// an empty text and 0 when there is none.
std::uint32_t GetMidiSequenceName(const MIDI_STREAM* stream, kivocore::span<char> buffer);
std::uint32_t GetMidiSecondSequenceName(const MIDI_STREAM* stream, kivocore::span<char> buffer);
std::uint32_t GetMidiCopyright(const MIDI_STREAM* stream, kivocore::span<char> buffer);
// All text events of track 0, in order, as one text.
std::uint32_t GetMidiComments(const MIDI_STREAM* stream, kivocore::span<char> buffer);
// The track's first track-name event; 0 and the buffer untouched when none.
std::uint32_t GetMidiTrackName(const MIDI_TRACK* track, kivocore::span<char> buffer);
// Appends a track-name event with delta 0 at the end of the track.
void AddMidiTrackName(MIDI_TRACK* track, const char* name);

// Replace the text of the first event of the kind in track 0, or insert one at
// tick 0 (a stream without tracks gets one).
void SetMidiSequenceName(MIDI_STREAM* stream, const char* name);
void SetMidiCopyright(MIDI_STREAM* stream, const char* text);
void SetMidiComment(MIDI_STREAM* stream, const char* text);
// Replaces the text of the second track-name event of track 0, making one when
// needed: a single existing name stays first.
void SetMidiSecondSequenceName(MIDI_STREAM* stream, const char* name);

// Ticks from a note-on to the next note-off of the same channel and note; to
// the end of the track when there is none.
std::int64_t GetMidiNoteLength(const MIDI_TRACK* track, int index);

// The head of the track; null when out of memory. Free with FreeMidiTrackInfo.
MIDI_TRACK_INFO* GetMidiTrackInfo(const MIDI_TRACK* track);
// Rewrites the head of the track from the info and, when the info names a
// channel, moves every channel message of the track to it.
void SetMidiTrackInfo(MIDI_TRACK* track, const MIDI_TRACK_INFO* info);
void FreeMidiTrackInfo(MIDI_TRACK_INFO* info);

// The scalable-polyphony (maximum instantaneous polyphony) system-exclusive
// message: removed from every track, or set at tick 0 of track 0 with one
// (channel, polyphony) pair per entry of the shorter list.
void RemoveMidiMip(MIDI_STREAM* stream);
void SetMidiMip(MIDI_STREAM* stream, kivocore::span<const std::uint8_t> channels,
                kivocore::span<const std::uint8_t> polyphonies);
void RemoveMidiSysExEvents(MIDI_STREAM* stream);

}  // namespace ostrel
