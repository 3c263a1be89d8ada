// Creates, frees and edits MIDI streams in memory: tracks and the timed events
// in them. Indices are not checked: callers pass only indices below the counts.
// Event and track pointers stay valid until the next add, insert or remove on
// the same array.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"

namespace ostrel {

// An empty stream: format 0, time base 120, no tracks, no maps. Null when out
// of memory.
MIDI_STREAM* CreateMidiStream();
void FreeMidiStream(MIDI_STREAM* stream);

std::uint16_t GetMidiTimeBase(const MIDI_STREAM* stream);
std::uint16_t GetMidiTrackCount(const MIDI_STREAM* stream);
MIDI_TRACK* GetMidiTrack(MIDI_STREAM* stream, int index);
const MIDI_TRACK* GetMidiTrack(const MIDI_STREAM* stream, int index);
// Appends an empty track; a second track makes the stream format 1. Null when
// out of memory or when the stream already holds 65535 tracks.
MIDI_TRACK* AddMidiTrack(MIDI_STREAM* stream);
void RemoveMidiTrack(MIDI_STREAM* stream, int index);
void RemoveEmptyMidiTracks(MIDI_STREAM* stream);
void ClearMidiTrack(MIDI_TRACK* track);

std::int32_t GetMidiEventCount(const MIDI_TRACK* track);
MIDI_EVENT* GetMidiEvent(MIDI_TRACK* track, int index);
const MIDI_EVENT* GetMidiEvent(const MIDI_TRACK* track, int index);
// Appends a zeroed event; null when out of memory.
MIDI_EVENT* AddMidiEvent(MIDI_TRACK* track);
// Frees the event; its delta passes to the next event, so later events keep
// their positions.
void RemoveMidiEvent(MIDI_TRACK* track, int index);
// Inserts a zeroed event at an absolute tick, before any event already at that
// tick; null when out of memory.
MIDI_EVENT* InsertMidiEvent(MIDI_TRACK* track, std::int64_t tick);

// Sum of all delta times.
std::int64_t GetMidiTrackLength(const MIDI_TRACK* track);
// The longest track's length; 0 without tracks.
std::int64_t GetMidiLength(const MIDI_STREAM* stream);
// Absolute tick of an event: the delta times of events 0 to index.
std::int64_t GetMidiEventTime(const MIDI_TRACK* track, int index);

// Frees the event's payload and clears the pointer; the length is left to
// the caller, who sets the new one.
void FreeMidiEventData(MIDI_EVENT* event);
// Makes destination a deep copy of source (the payload duplicated); false when
// out of memory, destination then holds no payload.
bool CopyMidiEvent(MIDI_EVENT* destination, const MIDI_EVENT* source);

}  // namespace ostrel
