/*
 * Checks the event setters, getters and predicates against tables of expected bytes, with the case
 * name or input added to most failure messages. Events are plain local records or come from a
 * small stream, and several tests reuse one event on purpose, so that leftovers of an earlier
 * state would show. The expected values fix the library's conventions: 7-bit masking, returned
 * lengths that ignore the buffer size, octave numbering and rounding.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Stream;

TEST(MidiEventSettersTest, ChannelMessages) {
  struct Case {
    const char* name;
    std::function<void(ostrel::MIDI_EVENT*)> set;
    int status, data1, data2;
    unsigned length;
  };
  // The channel is cut to four bits (0x13 becomes 3) and bend bytes to seven (0xFF becomes 0x7F,
  // 0x81 becomes 0x01). A bend is stored with 8192 added, low seven bits first: 0 becomes 0x2000,
  // giving 0x00 and 0x40. The program and pressure setters leave data2 alone, hence 0xEE, while
  // the generic setter writes data2 even for its two-byte messages.
  const Case cases[] = {
      {"note-off", [](auto* e) { ostrel::SetMidiNoteOff(e, 1, 60, 10); }, 0x81, 60, 10, 3},
      {"note-on", [](auto* e) { ostrel::SetMidiNoteOn(e, 2, 61, 100); }, 0x92, 61, 100, 3},
      {"release", [](auto* e) { ostrel::SetMidiNoteRelease(e, 3, 62); }, 0x93, 62, 0, 3},
      {"key pressure", [](auto* e) { ostrel::SetMidiKeyPressure(e, 4, 63, 5); }, 0xA4, 63, 5, 3},
      {"control", [](auto* e) { ostrel::SetMidiControlChange(e, 5, 7, 99); }, 0xB5, 7, 99, 3},
      {"program", [](auto* e) { ostrel::SetMidiProgramChange(e, 6, 12); }, 0xC6, 12, 0xEE, 2},
      {"pressure", [](auto* e) { ostrel::SetMidiChannelPressure(e, 7, 40); }, 0xD7, 40, 0xEE, 2},
      {"bend bytes", [](auto* e) { ostrel::SetMidiPitchBendBytes(e, 8, 0xFF, 0x81); }, 0xE8, 0x7F, 0x01, 3},
      {"bend centre", [](auto* e) { ostrel::SetMidiPitchBend(e, 9, 0); }, 0xE9, 0x00, 0x40, 3},
      {"bend low", [](auto* e) { ostrel::SetMidiPitchBend(e, 0, -8192); }, 0xE0, 0x00, 0x00, 3},
      {"bend high", [](auto* e) { ostrel::SetMidiPitchBend(e, 0, 8191); }, 0xE0, 0x7F, 0x7F, 3},
      {"channel masked", [](auto* e) { ostrel::SetMidiNoteOn(e, 0x13, 1, 1); }, 0x93, 1, 1, 3},
      {"generic C", [](auto* e) { ostrel::SetMidiChannelEvent(e, 2, 0xC, 7, 1); }, 0xC2, 7, 1, 2},
      {"generic D", [](auto* e) { ostrel::SetMidiChannelEvent(e, 2, 0xD, 7, 1); }, 0xD2, 7, 1, 2},
      {"generic 9", [](auto* e) { ostrel::SetMidiChannelEvent(e, 15, 0x9, 64, 2); }, 0x9F, 64, 2, 3},
  };
  for (const Case& c : cases) {
    // Start from a meta event with a payload: the setter frees it and keeps
    // the delta time.
    ostrel::MIDI_EVENT event{};
    const std::uint8_t text[] = {'a', 'b'};
    ostrel::SetMidiMetaEvent(&event, 1, text);
    event.delta_time = 42;
    // A marker value that shows whether a setter wrote data2 or left it as it was.
    event.data2 = 0xEE;
    c.set(&event);
    EXPECT_EQ(event.status, c.status) << c.name;
    EXPECT_EQ(event.data1, c.data1) << c.name;
    EXPECT_EQ(event.data2, c.data2) << c.name;
    EXPECT_EQ(event.length, c.length) << c.name;
    EXPECT_EQ(event.data, nullptr) << c.name;
    EXPECT_EQ(event.delta_time, 42u) << c.name;
  }
  // The raw 14-bit value is centred and divided by 128: (16383 - 8192) / 128 = 63.9921875.
  EXPECT_DOUBLE_EQ(ostrel::GetMidiPitchBendValue(8192), 0.0);
  EXPECT_DOUBLE_EQ(ostrel::GetMidiPitchBendValue(0), -64.0);
  EXPECT_DOUBLE_EQ(ostrel::GetMidiPitchBendValue(16383), 63.9921875);
}

// Each call appends four control changes: the parameter number, high part first, then the value,
// high part first. The order matters, as the data controllers 6 and 38 act on the parameter
// selected before them. 0x0081 is 129, or 1 * 128 + 1, so both of its 7-bit halves are 1.
TEST(MidiEventSettersTest, ParameterNumbers) {
  Stream stream(ostrel::CreateMidiStream());
  ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
  ostrel::AddMidiRpn(track, 3, 0x0081, 0x3FFF);
  ostrel::AddMidiNrpnBytes(track, 4, 1, 2, 3, 4);
  ASSERT_EQ(track->event_count, 8);
  const int expected[8][3] = {{0xB3, 101, 0x01}, {0xB3, 100, 0x01}, {0xB3, 6, 0x7F}, {0xB3, 38, 0x7F},
                              {0xB4, 99, 1},     {0xB4, 98, 2},     {0xB4, 6, 3},    {0xB4, 38, 4}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(track->events[i].status, expected[i][0]) << i;
    EXPECT_EQ(track->events[i].data1, expected[i][1]) << i;
    EXPECT_EQ(track->events[i].data2, expected[i][2]) << i;
    EXPECT_EQ(track->events[i].delta_time, 0u);
  }
}

// One event passes through channel, system-exclusive and meta states in turn, so each step also
// checks that a setter copes with what the last one left behind.
TEST(MidiEventSettersTest, PayloadEventsAndTexts) {
  ostrel::MIDI_EVENT event{};
  ostrel::SetMidiNoteOn(&event, 5, 60, 1);
  EXPECT_EQ(ostrel::GetMidiEventChannel(&event), 5);
  ostrel::SetMidiEventChannel(&event, 9);
  EXPECT_EQ(event.status, 0x99);
  EXPECT_EQ(ostrel::GetMidiMessageLength(&event), 3u);
  // Filled with letters so that the empty string below can only come from GetMidiText writing its
  // terminator.
  char text[8] = "zzzzzzz";
  EXPECT_EQ(ostrel::GetMidiText(&event, text), 0u);  // a channel message holds no text
  EXPECT_STREQ(text, "");

  const std::uint8_t sysex[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ostrel::SetMidiSysExEvent(&event, sysex);
  EXPECT_TRUE(ostrel::IsMidiSysExEvent(&event));
  // 255 stands for an event without a channel, and setting a channel on such an event must leave
  // its status unchanged.
  EXPECT_EQ(ostrel::GetMidiEventChannel(&event), 255);
  ostrel::SetMidiEventChannel(&event, 1);
  EXPECT_EQ(event.status, 0xF0);
  std::uint8_t out[3] = {};
  EXPECT_EQ(ostrel::GetMidiEventData(&event, out), 5u);  // cut to the buffer
  EXPECT_EQ(0, std::memcmp(out, sysex, 3));
  EXPECT_EQ(ostrel::GetMidiMessageLength(&event), 5u);

  ostrel::SetMidiMetaEvent(&event, 5, {});
  EXPECT_TRUE(ostrel::IsMidiLyricEvent(&event));
  ostrel::SetMidiText(&event, "hello world");
  // SetMidiText replaces the payload but keeps the meta type, so the event is still a lyric.
  EXPECT_EQ(event.data1, 5);
  // A meta event has message length 0, although its payload length is 11.
  EXPECT_EQ(ostrel::GetMidiMessageLength(&event), 0u);
  EXPECT_EQ(ostrel::GetMidiEventLength(&event), 11u);
  EXPECT_EQ(ostrel::GetMidiText(&event, {}), 11u);
  EXPECT_EQ(ostrel::GetMidiText(&event, text), 11u);
  // Eight bytes hold seven characters and the terminator, while the returned length stays 11.
  EXPECT_STREQ(text, "hello w");
  char big[32];
  ostrel::GetMidiText(&event, big);
  EXPECT_STREQ(big, "hello world");
  ostrel::SetMidiText(&event, "");
  EXPECT_EQ(event.length, 0u);
  EXPECT_EQ(event.data, nullptr);
  ostrel::FreeMidiEventData(&event);
}

// The octave is the note number divided by 12 and the remainder picks the name: 127 = 10 * 12 + 7
// gives G in octave 10, and 70 = 5 * 12 + 10 gives A# in octave 5. Natural notes are padded with a
// space, and a negative number gives asterisks.
TEST(MidiEventSettersTest, NoteNames) {
  struct Case {
    int note;
    const char* name;
  };
  const Case cases[] = {{60, "C 5"}, {61, "C#5"}, {0, "C 0"}, {127, "G 10"}, {70, "A#5"}, {-1, "***"}};
  for (const Case& c : cases) {
    char name[8];
    ostrel::GetMidiNoteName(name, static_cast<std::int8_t>(c.note));
    EXPECT_STREQ(name, c.name);
  }
  // Three bytes leave room for two characters, so the octave is cut off and the text still ends in
  // a zero.
  char short_buffer[3];
  ostrel::GetMidiNoteName(short_buffer, 127);
  EXPECT_STREQ(short_buffer, "G ");
}

// Fractions of a frame are dropped: 3725.5 s at 25 frames is 1 h, 2 min, 5 s and 0.5 * 25 = 12.5,
// stored as 12. Negative times count as 0, and hours wrap at 256, so 300 becomes 44.
TEST(MidiEventSettersTest, SecondsToSmpte) {
  struct Case {
    int rate;
    double seconds;
    int hours, minutes, secs, frames;
  };
  const Case cases[] = {{25, 3725.5, 1, 2, 5, 12},
                        {30, 59.99, 0, 0, 59, 29},
                        {24, 0.0, 0, 0, 0, 0},
                        {30, -5.0, 0, 0, 0, 0},
                        {30, 300.0 * 3600 + 1.5, 300 - 256, 0, 1, 15}};
  for (const Case& c : cases) {
    // Hours start at -1, so a conversion that failed to write them would not pass as 0.
    ostrel::MIDI_SMPTE_TIME smpte{c.rate, -1, 0, 0, 0};
    ostrel::MidiSecondsToSmpte(&smpte, c.seconds);
    EXPECT_EQ(smpte.hours, c.hours) << c.seconds;
    EXPECT_EQ(smpte.minutes, c.minutes) << c.seconds;
    EXPECT_EQ(smpte.seconds, c.secs) << c.seconds;
    EXPECT_EQ(smpte.frames, c.frames) << c.seconds;
  }
}

// Each row runs through the whole predicate list, which checks the false answers as well as the
// true ones.
TEST(MidiEventSettersTest, Predicates) {
  ostrel::MIDI_EVENT event{};
  using Predicate = bool (*)(const ostrel::MIDI_EVENT*);
  // The position here decides which letter of truth belongs to a predicate, so a new entry needs a
  // letter at the same place in each row.
  const Predicate all[] = {ostrel::IsMidiNoteEvent,          ostrel::IsMidiNoteOnEvent,
                           ostrel::IsMidiNoteOffEvent,       ostrel::IsMidiKeyPressureEvent,
                           ostrel::IsMidiControlChangeEvent, ostrel::IsMidiProgramChangeEvent,
                           ostrel::IsMidiChannelPressureEvent, ostrel::IsMidiPitchBendEvent,
                           ostrel::IsMidiSysExEvent,         ostrel::IsMidiMetaEvent,
                           ostrel::IsMidiEndOfTrackEvent,    ostrel::IsMidiTrackNameEvent,
                           ostrel::IsMidiLyricEvent,         ostrel::IsMidiMarkerEvent};
  struct Case {
    int status, data1, data2;
    const char* truth;  // one letter per predicate above
  };
  // A note-on with velocity 0 counts as a note-off and not as a note-on. The last row has the
  // data1 of a marker but status 0xF7, and must match nothing.
  const Case cases[] = {
      {0x90, 60, 1, "11000000000000"},  {0x90, 60, 0, "10100000000000"},
      {0x83, 60, 9, "10100000000000"},  {0xA0, 1, 1, "00010000000000"},
      {0xB0, 1, 1, "00001000000000"},   {0xC0, 1, 0, "00000100000000"},
      {0xD0, 1, 0, "00000010000000"},   {0xE0, 0, 64, "00000001000000"},
      {0xF0, 0, 0, "00000000100000"},   {0xFF, 0x2F, 0, "00000000011000"},
      {0xFF, 0x03, 0, "00000000010100"}, {0xFF, 0x05, 0, "00000000010010"},
      {0xFF, 0x06, 0, "00000000010001"}, {0xF7, 0x06, 0, "00000000000000"},
  };
  for (const Case& c : cases) {
    event.status = static_cast<std::uint8_t>(c.status);
    event.data1 = static_cast<std::uint8_t>(c.data1);
    event.data2 = static_cast<std::uint8_t>(c.data2);
    std::string truth;
    for (Predicate predicate : all) truth += predicate(&event) ? '1' : '0';
    EXPECT_EQ(truth, c.truth) << std::hex << c.status << " " << c.data1;
  }
}

}  // namespace
