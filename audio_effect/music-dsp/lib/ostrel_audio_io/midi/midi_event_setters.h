// Fills a MIDI_EVENT as a given message and tells what an event is. Setters
// keep the event's delta time and replace whatever it held before.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_types.h"
#include "common_util/span.h"

namespace ostrel {

// Channel messages: status = type | (channel & 0x0F).
void SetMidiNoteOff(MIDI_EVENT* event, int channel, int note, int velocity);
void SetMidiNoteOn(MIDI_EVENT* event, int channel, int note, int velocity);
// A note-on with velocity 0.
void SetMidiNoteRelease(MIDI_EVENT* event, int channel, int note);
void SetMidiKeyPressure(MIDI_EVENT* event, int channel, int note, int pressure);
void SetMidiControlChange(MIDI_EVENT* event, int channel, int controller, int value);
void SetMidiProgramChange(MIDI_EVENT* event, int channel, int program);
void SetMidiChannelPressure(MIDI_EVENT* event, int channel, int pressure);
void SetMidiPitchBendBytes(MIDI_EVENT* event, int channel, int low7, int high7);
// value -8192 to 8191, 0 = centre.
void SetMidiPitchBend(MIDI_EVENT* event, int channel, int value);
// type_nibble 0x8 to 0xE; length 2 for 0xC and 0xD, else 3.
void SetMidiChannelEvent(MIDI_EVENT* event, int channel, int type_nibble, int data1, int data2);
// A 14-bit bend value (0-16383) as (value - 8192) / 128.
double GetMidiPitchBendValue(int value);

// Four control changes with delta 0 at the end of the track: 101, 100, 6, 38
// (registered parameter) or 99, 98, 6, 38 (non-registered).
void AddMidiRpn(MIDI_TRACK* track, int channel, int parameter, int value);
void AddMidiRpnBytes(MIDI_TRACK* track, int channel, int parameter_msb, int parameter_lsb,
                     int value_msb, int value_lsb);
void AddMidiNrpn(MIDI_TRACK* track, int channel, int parameter, int value);
void AddMidiNrpnBytes(MIDI_TRACK* track, int channel, int parameter_msb, int parameter_lsb,
                      int value_msb, int value_lsb);

// The channel of a channel message; 255 for status 0xF0 and above.
int GetMidiEventChannel(const MIDI_EVENT* event);
void SetMidiEventChannel(MIDI_EVENT* event, int channel);

void SetMidiMetaEvent(MIDI_EVENT* event, int meta_type, kivocore::span<const std::uint8_t> bytes);
void SetMidiSysExEvent(MIDI_EVENT* event, kivocore::span<const std::uint8_t> bytes);
// Copies as much of the payload as fits; returns the payload length.
std::uint32_t GetMidiEventData(const MIDI_EVENT* event, kivocore::span<std::uint8_t> buffer);
// 0 for a meta event, else the length.
std::uint32_t GetMidiMessageLength(const MIDI_EVENT* event);
std::uint32_t GetMidiEventDeltaTime(const MIDI_EVENT* event);
std::uint32_t GetMidiEventLength(const MIDI_EVENT* event);

// Copies the text payload and a NUL into the buffer (cut to fit when the
// buffer is short; nothing is written into an empty buffer) and returns the
// full payload length, so a call with an empty buffer gives the size to
// allocate less the NUL.
std::uint32_t GetMidiText(const MIDI_EVENT* event, kivocore::span<char> buffer);
// Replaces the payload with the string's bytes (no NUL); the meta type stays.
void SetMidiText(MIDI_EVENT* event, const char* text);

// "C 5" for 60, "C#5" for 61, "***" for a number with bit 7 set; cut to fit.
void GetMidiNoteName(kivocore::span<char> buffer, std::int8_t note);
// Fills hours, minutes, seconds and frames at the frame rate it holds.
void MidiSecondsToSmpte(MIDI_SMPTE_TIME* smpte, double seconds);

bool IsMidiNoteEvent(const MIDI_EVENT* event);
bool IsMidiNoteOnEvent(const MIDI_EVENT* event);
bool IsMidiNoteOffEvent(const MIDI_EVENT* event);
bool IsMidiKeyPressureEvent(const MIDI_EVENT* event);
bool IsMidiControlChangeEvent(const MIDI_EVENT* event);
bool IsMidiProgramChangeEvent(const MIDI_EVENT* event);
bool IsMidiChannelPressureEvent(const MIDI_EVENT* event);
bool IsMidiPitchBendEvent(const MIDI_EVENT* event);
bool IsMidiSysExEvent(const MIDI_EVENT* event);
bool IsMidiMetaEvent(const MIDI_EVENT* event);
bool IsMidiEndOfTrackEvent(const MIDI_EVENT* event);
bool IsMidiTrackNameEvent(const MIDI_EVENT* event);
bool IsMidiLyricEvent(const MIDI_EVENT* event);
bool IsMidiMarkerEvent(const MIDI_EVENT* event);

}  // namespace ostrel
