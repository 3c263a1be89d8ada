// Turns tick positions of a MIDI stream into seconds and bar positions, from
// maps of its tempo and time-signature events that the stream caches; makes
// and reads tempo, time-signature and key-signature events.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"

namespace ostrel {

// Builds both maps from the stream's events, in time order across tracks. The
// stream's events are left as they are.
void BuildMidiTempoMap(MIDI_STREAM* stream);
void ClearMidiTempoMap(MIDI_STREAM* stream);
bool IsMidiTempoMapEmpty(const MIDI_STREAM* stream);

// The ticks per second of a time-code division (top bit set: 24, 25, 29.97
// or 30 frames per second times the ticks per frame); 0 for a division in
// ticks per quarter note or a time code of another frame rate.
double MidiSmpteTicksPerSecond(std::uint16_t time_base);

// Seconds from tick 0 to the tick; builds the maps first when they are not.
// Under a time-code division the ticks are real time and tempo events are
// passed over.
double MidiTicksToSeconds(MIDI_STREAM* stream, std::int64_t tick);
// The tick reached after the given seconds, rounded to the nearest tick; the
// inverse of MidiTicksToSeconds. Builds the maps first when they are not.
std::int64_t MidiSecondsToTicks(MIDI_STREAM* stream, double seconds);
// Quarter notes to ticks, halves rounded up.
std::uint32_t MidiBeatsToTicks(const MIDI_STREAM* stream, double beats);
// Absolute tick of a bar position; 0 when the time-signature map is not built.
std::int64_t MidiBarToTicks(const MIDI_STREAM* stream, MIDI_BAR_POSITION position);
// Fills the bar position of a tick and returns the time-signature entry used;
// builds the maps first when they are not.
const MIDI_TIMESIG_ENTRY* MidiTicksToBar(MIDI_STREAM* stream, std::int64_t tick,
                                         MIDI_BAR_POSITION* position);
// The last entry whose bar is at most the given bar, else the first entry;
// null when the map is not built.
const MIDI_TIMESIG_ENTRY* FindMidiTimeSignatureEntry(const MIDI_STREAM* stream, int bar);
// Sets the tempo in force at the tick in track 0: the last tempo event up to
// the tick is changed, or a new one is inserted at the tick. Clears the maps.
void SetMidiTempoAtTick(MIDI_STREAM* stream, std::int64_t tick, double tempo);

// Tempo in quarter notes per minute. A tempo that is not a positive number
// leaves the event unchanged.
void SetMidiTempo(MIDI_EVENT* event, double tempo);
// 60,000,000 / microseconds per quarter note; 0 for an event that holds no
// usable tempo.
double GetMidiTempo(const MIDI_EVENT* event);
bool IsMidiTempoEvent(const MIDI_EVENT* event);

void SetMidiTimeSignature(MIDI_EVENT* event, int numerator, int denominator);
// False (outs untouched) when the event is no time-signature event.
bool GetMidiTimeSignature(const MIDI_EVENT* event, int* numerator, int* denominator);
// The four payload bytes; any out may be null. False when the event is no
// complete time-signature event.
bool GetMidiTimeSignatureBytes(const MIDI_EVENT* event, int* numerator, int* exponent,
                               int* clocks_per_click, int* notated_32nds_per_quarter);
void SetMidiTimeSignatureBytes(MIDI_EVENT* event, std::uint8_t numerator, std::uint8_t exponent,
                               std::uint8_t clocks_per_click,
                               std::uint8_t notated_32nds_per_quarter);
bool IsMidiTimeSignatureEvent(const MIDI_EVENT* event);

void SetMidiKeySignature(MIDI_EVENT* event, int sharps_or_flats, bool minor);
// The stored sharps-or-flats byte as 0-255 and the minor byte; false when the
// event is no key-signature event.
bool GetMidiKeySignature(const MIDI_EVENT* event, int* sharps_or_flats, std::int8_t* minor);
bool IsMidiKeySignatureEvent(const MIDI_EVENT* event);

}  // namespace ostrel
