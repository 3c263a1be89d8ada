/*
 * Builds MIDI events in place, appends parameter changes to a track, and answers questions about
 * what an event holds. Channel message setters go through SetChannelMessage, which packs type and
 * channel into one status byte, while meta, system exclusive and text setters go through
 * SetPayload, which gives the event its own heap copy of the bytes. The queries decide from the
 * status byte first, because data1, data2 and length mean different things for channel messages
 * and for events with a payload.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

namespace ostrel {
namespace {

// Only the low four bits of the channel count, so channel 17 becomes 1. The data values are cut to
// eight bits, not seven; callers pass 0 to 127. The delta time is left alone.
void SetChannelMessage(MIDI_EVENT* event, int type, int channel, int data1, int data2,
                       std::uint32_t length) {
  FreeMidiEventData(event);
  event->status = static_cast<std::uint8_t>((type & 0xF0) | (channel & 0x0F));
  event->data1 = static_cast<std::uint8_t>(data1);
  event->data2 = static_cast<std::uint8_t>(data2);
  event->length = length;
}

// Replaces the payload with a copy of the bytes; an allocation failure leaves
// an empty payload rather than a length without data.
void SetPayload(MIDI_EVENT* event, kivocore::span<const std::uint8_t> bytes) {
  // The old payload goes before the copy is made, so the bytes must not point into this same
  // event's data.
  FreeMidiEventData(event);
  event->length = 0;
  if (bytes.empty()) return;
  event->data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (event->data == nullptr) return;
  std::memcpy(event->data, bytes.data(), bytes.size());
  // Set last, so that a length other than zero always has data behind it.
  event->length = static_cast<std::uint32_t>(bytes.size());
}

// Payload bytes an event really holds: channel messages carry a length but no
// payload.
std::uint32_t PayloadLength(const MIDI_EVENT* event) {
  return event->status >= 0xF0 && event->data != nullptr ? event->length : 0;
}

// The mask lets callers pass a whole 14-bit number as the low half. If an event cannot be added,
// the ones already appended stay in the track.
void AddControllerQuad(MIDI_TRACK* track, int channel, const int controllers[4],
                       const int values[4]) {
  for (int i = 0; i < 4; ++i) {
    MIDI_EVENT* event = AddMidiEvent(track);
    if (event == nullptr) return;
    SetMidiControlChange(event, channel, controllers[i], values[i] & 0x7F);
  }
}

// System and meta events give 0xF, so they never match the channel message types 0x8 to 0xE.
int TypeNibble(const MIDI_EVENT* event) { return event->status >> 4; }

// The status must be tested too: in a channel message data1 may be 0x2F simply as a note or
// controller number.
bool IsMetaOfType(const MIDI_EVENT* event, int type) {
  return event->status == 0xFF && event->data1 == type;
}

}  // namespace

void SetMidiNoteOff(MIDI_EVENT* event, int channel, int note, int velocity) {
  SetChannelMessage(event, 0x80, channel, note, velocity, 3);
}

void SetMidiNoteOn(MIDI_EVENT* event, int channel, int note, int velocity) {
  SetChannelMessage(event, 0x90, channel, note, velocity, 3);
}

void SetMidiNoteRelease(MIDI_EVENT* event, int channel, int note) {
  // Sharing the note-on status byte lets a writer that uses running status leave it out between
  // notes and releases.
  SetChannelMessage(event, 0x90, channel, note, 0, 3);
}

void SetMidiKeyPressure(MIDI_EVENT* event, int channel, int note, int pressure) {
  SetChannelMessage(event, 0xA0, channel, note, pressure, 3);
}

void SetMidiControlChange(MIDI_EVENT* event, int channel, int controller, int value) {
  SetChannelMessage(event, 0xB0, channel, controller, value, 3);
}

void SetMidiProgramChange(MIDI_EVENT* event, int channel, int program) {
  // The message has one data byte, so data2 is passed back in to keep its value, and length 2
  // covers status and program only.
  SetChannelMessage(event, 0xC0, channel, program, event->data2, 2);
}

void SetMidiChannelPressure(MIDI_EVENT* event, int channel, int pressure) {
  SetChannelMessage(event, 0xD0, channel, pressure, event->data2, 2);
}

void SetMidiPitchBendBytes(MIDI_EVENT* event, int channel, int low7, int high7) {
  SetChannelMessage(event, 0xE0, channel, low7 & 0x7F, high7 & 0x7F, 3);
}

void SetMidiPitchBend(MIDI_EVENT* event, int channel, int value) {
  // Moves the range to 0 to 16383 and splits it in two 7-bit halves. For 1000, raw is 9192, giving
  // low 104 and high 71; centre gives 0 and 64. A value outside the range wraps: 8192 ends up as
  // the lowest bend.
  const int raw = value + 8192;
  SetChannelMessage(event, 0xE0, channel, raw & 0x7F, (raw >> 7) & 0x7F, 3);
}

void SetMidiChannelEvent(MIDI_EVENT* event, int channel, int type_nibble, int data1, int data2) {
  const int type = type_nibble & 0x0F;
  SetChannelMessage(event, type << 4, channel, data1, data2, type == 0xC || type == 0xD ? 2 : 3);
}

// Yields -64 for 0, 0 for 8192 and 32 for 12288.
double GetMidiPitchBendValue(int value) { return (value - 8192) / 128.0; }

void AddMidiRpn(MIDI_TRACK* track, int channel, int parameter, int value) {
  // A value of 1000 is sent as 7 and 104: the shift gives the high half, and AddControllerQuad
  // masks the low one.
  AddMidiRpnBytes(track, channel, parameter >> 7, parameter, value >> 7, value);
}

void AddMidiRpnBytes(MIDI_TRACK* track, int channel, int parameter_msb, int parameter_lsb,
                     int value_msb, int value_lsb) {
  // The order matters: 101 and 100 select the parameter that the data entry controllers 6 and 38
  // then set.
  const int controllers[4] = {101, 100, 6, 38};
  const int values[4] = {parameter_msb, parameter_lsb, value_msb, value_lsb};
  AddControllerQuad(track, channel, controllers, values);
}

void AddMidiNrpn(MIDI_TRACK* track, int channel, int parameter, int value) {
  AddMidiNrpnBytes(track, channel, parameter >> 7, parameter, value >> 7, value);
}

void AddMidiNrpnBytes(MIDI_TRACK* track, int channel, int parameter_msb, int parameter_lsb,
                      int value_msb, int value_lsb) {
  const int controllers[4] = {99, 98, 6, 38};
  const int values[4] = {parameter_msb, parameter_lsb, value_msb, value_lsb};
  AddControllerQuad(track, channel, controllers, values);
}

int GetMidiEventChannel(const MIDI_EVENT* event) {
  return event->status >= 0xF0 ? 255 : event->status & 0x0F;
}

void SetMidiEventChannel(MIDI_EVENT* event, int channel) {
  // From 0xF0 up the low four bits are part of the message type, so writing a channel there would
  // turn the event into another kind.
  if (event->status >= 0x80 && event->status < 0xF0) {
    event->status = static_cast<std::uint8_t>((event->status & 0xF0) | (channel & 0x0F));
  }
}

void SetMidiMetaEvent(MIDI_EVENT* event, int meta_type, kivocore::span<const std::uint8_t> bytes) {
  // If the copy cannot be allocated, the event still becomes a meta event of this type, with
  // length 0.
  SetPayload(event, bytes);
  event->status = 0xFF;
  event->data1 = static_cast<std::uint8_t>(meta_type);
  event->data2 = 0;
}

void SetMidiSysExEvent(MIDI_EVENT* event, kivocore::span<const std::uint8_t> bytes) {
  SetPayload(event, bytes);
  event->status = 0xF0;
  event->data1 = 0;
  event->data2 = 0;
}

std::uint32_t GetMidiEventData(const MIDI_EVENT* event, kivocore::span<std::uint8_t> buffer) {
  const std::uint32_t length = PayloadLength(event);
  // Ten bytes into a buffer of four copies four and returns 10, which tells the caller that the
  // data was cut.
  const std::size_t count = length < buffer.size() ? length : buffer.size();
  if (count > 0) std::memcpy(buffer.data(), event->data, count);
  return length;
}

std::uint32_t GetMidiMessageLength(const MIDI_EVENT* event) {
  return event->status == 0xFF ? 0 : event->length;
}

std::uint32_t GetMidiEventDeltaTime(const MIDI_EVENT* event) { return event->delta_time; }

std::uint32_t GetMidiEventLength(const MIDI_EVENT* event) { return event->length; }

std::uint32_t GetMidiText(const MIDI_EVENT* event, kivocore::span<char> buffer) {
  const std::uint32_t length = PayloadLength(event);
  if (!buffer.empty()) {
    // One place is kept for the NUL: five characters into a buffer of four copies three and
    // returns 5. The test for an empty buffer must come first, as size() - 1 would wrap around.
    const std::size_t count = length < buffer.size() - 1 ? length : buffer.size() - 1;
    if (count > 0) std::memcpy(buffer.data(), event->data, count);
    buffer[count] = '\0';
  }
  return length;
}

void SetMidiText(MIDI_EVENT* event, const char* text) {
  // A null text counts as empty and clears the payload.
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  SetPayload(event,
             kivocore::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), length));
}

void GetMidiNoteName(kivocore::span<char> buffer, std::int8_t note) {
  if (buffer.empty()) return;
  // The type is signed, so a byte with bit 7 set arrives here as a negative number.
  if (note < 0) {
    std::snprintf(buffer.data(), buffer.size(), "***");
    return;
  }
  static const char kNames[] = "C C#D D#E F F#G G#A A#B ";
  // Each semitone takes two characters, naturals being padded with a space. For 61, 61 % 12 = 1
  // points at "C#" and 61 / 12 = 5 is the octave.
  const char* name = &kNames[(note % 12) * 2];
  std::snprintf(buffer.data(), buffer.size(), "%c%c%d", name[0], name[1], note / 12);
}

void MidiSecondsToSmpte(MIDI_SMPTE_TIME* smpte, double seconds) {
  // Times from outside may be negative, huge or not numbers; each count is
  // taken from a value kept in range so no conversion overflows.
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (seconds > 1e15) seconds = 1e15;
  const auto hours = static_cast<std::uint8_t>(static_cast<std::int64_t>(seconds / 60 / 60));
  const auto minutes =
      static_cast<std::uint8_t>(static_cast<std::int64_t>((seconds - hours * 3600.0) / 60));
  const auto whole = static_cast<std::uint8_t>(
      static_cast<std::int64_t>(seconds - (hours * 3600.0 + minutes * 60.0)));
  // The frame rate is an input and must be set before the call. At 30 frames per second, 3661.5
  // seconds gives 1 hour, 1 minute, 1 second and 15 frames.
  double frames = smpte->frame_rate * (seconds - std::floor(seconds));
  // Written as a negation so that a NaN product becomes 0 as well.
  if (!(frames >= 0.0)) frames = 0.0;
  smpte->hours = hours;
  smpte->minutes = minutes;
  smpte->seconds = whole;
  smpte->frames = static_cast<std::uint8_t>(static_cast<std::int64_t>(frames));
}

bool IsMidiNoteEvent(const MIDI_EVENT* event) {
  return TypeNibble(event) == 0x8 || TypeNibble(event) == 0x9;
}

bool IsMidiNoteOnEvent(const MIDI_EVENT* event) {
  // A note-on with velocity 0 counts as a note-off, so exactly one of this test and
  // IsMidiNoteOffEvent holds for any note event.
  return TypeNibble(event) == 0x9 && event->data2 > 0;
}

bool IsMidiNoteOffEvent(const MIDI_EVENT* event) {
  return TypeNibble(event) == 0x8 || (TypeNibble(event) == 0x9 && event->data2 == 0);
}

bool IsMidiKeyPressureEvent(const MIDI_EVENT* event) { return TypeNibble(event) == 0xA; }
bool IsMidiControlChangeEvent(const MIDI_EVENT* event) { return TypeNibble(event) == 0xB; }
bool IsMidiProgramChangeEvent(const MIDI_EVENT* event) { return TypeNibble(event) == 0xC; }
bool IsMidiChannelPressureEvent(const MIDI_EVENT* event) { return TypeNibble(event) == 0xD; }
bool IsMidiPitchBendEvent(const MIDI_EVENT* event) { return TypeNibble(event) == 0xE; }
bool IsMidiSysExEvent(const MIDI_EVENT* event) { return event->status == 0xF0; }
bool IsMidiMetaEvent(const MIDI_EVENT* event) { return event->status == 0xFF; }
bool IsMidiEndOfTrackEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x2F); }
bool IsMidiTrackNameEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x03); }
bool IsMidiLyricEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x05); }
bool IsMidiMarkerEvent(const MIDI_EVENT* event) { return IsMetaOfType(event, 0x06); }

}  // namespace ostrel
