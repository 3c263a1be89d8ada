#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_track_editing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Bytes;
using midi_test::Cat;
using midi_test::kEndOfTrack;
using midi_test::Smf;
using midi_test::Stream;

// The delta and the length are written as single bytes, so both must stay below 128 to be valid
// variable-length numbers.
Bytes Meta(int type, const std::string& text, std::uint8_t delta = 0) {
  // Reserving first keeps GCC 12's -Warray-bounds from misreading the growth of a four-byte vector.
  Bytes out;
  out.reserve(4 + text.size());
  out = {delta, 0xFF, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(text.size())};
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

std::string Text(const ostrel::MIDI_EVENT* event) {
  char buffer[64];
  ostrel::GetMidiText(event, buffer);
  return buffer;
}

// "status:data1" of every event, with the absolute tick when it is not 0.
std::string Describe(const ostrel::MIDI_TRACK* track) {
  // Status is in hex but data1 in decimal, so the end-of-track event, type 0x2F, shows as FF:47. A
  // meta event shows its type and a SysEx event shows 0.
  std::string out;
  std::int64_t tick = 0;
  for (int i = 0; i < track->event_count; ++i) {
    const ostrel::MIDI_EVENT& event = track->events[i];
    tick += event.delta_time;
    char item[32];
    std::snprintf(item, sizeof(item), "%s%02X:%d", out.empty() ? "" : " ", event.status, event.data1);
    out += item;
    if (tick != 0) out += "@" + std::to_string(tick);
  }
  return out;
}

TEST(MidiTrackEditingTest, StreamTexts) {
  Stream stream(Smf(1, 96, {Cat({Meta(1, "ab"), Meta(3, "Song"), Meta(2, "(c) me"), Meta(1, "cd"),
                                 Meta(3, "Part two", 10), kEndOfTrack}),
                            Cat({Meta(3, "Piano"), kEndOfTrack})}));
  ASSERT_TRUE(stream);
  char buffer[32];
  // Names are type 3 events taken in order, so the first gives the sequence name and the second
  // the other one, even at a later tick. Comments are type 1 events joined together: "ab" and "cd"
  // read as "abcd".
  EXPECT_EQ(ostrel::GetMidiSequenceName(stream.get(), buffer), 4u);
  EXPECT_STREQ(buffer, "Song");
  EXPECT_EQ(ostrel::GetMidiSecondSequenceName(stream.get(), buffer), 8u);
  EXPECT_STREQ(buffer, "Part two");
  EXPECT_EQ(ostrel::GetMidiCopyright(stream.get(), buffer), 6u);
  EXPECT_STREQ(buffer, "(c) me");
  EXPECT_EQ(ostrel::GetMidiComments(stream.get(), buffer), 4u);
  EXPECT_STREQ(buffer, "abcd");
  // The text is cut to two characters plus the terminator, but the full length of 4 is returned,
  // so a caller can detect the cut.
  char tiny[3];
  EXPECT_EQ(ostrel::GetMidiComments(stream.get(), tiny), 4u);
  EXPECT_STREQ(tiny, "ab");
  EXPECT_EQ(ostrel::GetMidiTrackName(stream.track(1), buffer), 5u);
  EXPECT_STREQ(buffer, "Piano");

  Stream bare(Smf(0, 96, {kEndOfTrack}));
  // Getters differ when there is no name: the track getter leaves the buffer as it was, while the
  // sequence getter writes an empty string.
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(ostrel::GetMidiTrackName(bare.track(0), buffer), 0u);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(ostrel::GetMidiSequenceName(bare.get(), buffer), 0u);
  EXPECT_STREQ(buffer, "");
  Stream no_tracks(ostrel::CreateMidiStream());
  EXPECT_EQ(ostrel::GetMidiCopyright(no_tracks.get(), buffer), 0u);
}

TEST(MidiTrackEditingTest, SettingStreamTexts) {
  Stream stream(Smf(0, 96, {Cat({{0x00, 0x90, 0x3C, 0x64}, Meta(3, "Old", 5), kEndOfTrack})}));
  ostrel::SetMidiSequenceName(stream.get(), "New");  // replaces the first name in place
  EXPECT_EQ(Describe(stream.track(0)), "90:60 FF:3@5 FF:47@5");
  EXPECT_EQ(Text(stream.event(0, 1)), "New");

  ostrel::SetMidiCopyright(stream.get(), "(c)");  // none yet: inserted before tick 0's events
  ostrel::SetMidiComment(stream.get(), "note");
  EXPECT_EQ(Describe(stream.track(0)), "FF:1 FF:2 90:60 FF:3@5 FF:47@5");

  // One name: it stays first (copied to tick 0) and the old event takes the
  // second name.
  ostrel::SetMidiSecondSequenceName(stream.get(), "Second");
  EXPECT_EQ(Describe(stream.track(0)), "FF:3 FF:1 FF:2 90:60 FF:3@5 FF:47@5");
  char buffer[16];
  ostrel::GetMidiSequenceName(stream.get(), buffer);
  EXPECT_STREQ(buffer, "New");
  ostrel::GetMidiSecondSequenceName(stream.get(), buffer);
  EXPECT_STREQ(buffer, "Second");
  ostrel::SetMidiSecondSequenceName(stream.get(), "Again");  // two: the second is replaced
  EXPECT_EQ(stream.track(0)->event_count, 6);
  ostrel::GetMidiSecondSequenceName(stream.get(), buffer);
  EXPECT_STREQ(buffer, "Again");

  Stream empty(ostrel::CreateMidiStream());
  // The missing track is created, and since there is no first name to keep, the text becomes the
  // only one and reads back as the sequence name.
  ostrel::SetMidiSecondSequenceName(empty.get(), "Only");
  ASSERT_EQ(empty->track_count, 1);
  ostrel::GetMidiSequenceName(empty.get(), buffer);
  EXPECT_STREQ(buffer, "Only");

  // Appending puts the name at index 6, behind the end-of-track event.
  ostrel::AddMidiTrackName(stream.track(0), "Tail");
  EXPECT_EQ(Text(stream.event(0, 6)), "Tail");
}

TEST(MidiTrackEditingTest, NoteLength) {
  Stream stream(Smf(0, 96, {Cat({{0x00, 0x90, 0x3C, 0x64},   // note-on 60, channel 0
                                 {0x10, 0x81, 0x3C, 0x00},   // note-off 60, channel 1
                                 {0x10, 0x90, 0x3E, 0x00},   // release 62
                                 {0x10, 0x90, 0x3C, 0x00},   // release 60, channel 0
                                 {0x10, 0x90, 0x40, 0x64},   // note-on 64, never ended
                                 {0x08, 0xFF, 0x2F, 0x00}})}));
  // The matching release needs the same note and channel, and a note-on with velocity 0 counts as
  // one. The events at 16 and 32 fail that, so the length is 48.
  EXPECT_EQ(ostrel::GetMidiNoteLength(stream.track(0), 0), 48);
  // A note that is never released lasts to the end of the track: 72 - 64 = 8.
  EXPECT_EQ(ostrel::GetMidiNoteLength(stream.track(0), 4), 8);
}

TEST(MidiTrackEditingTest, TrackInfo) {
  Stream stream(Smf(0, 96, {Cat({{0x00, 0xB2, 0x00, 0x01},   // bank MSB 1
                                 {0x00, 0xB2, 0x20, 0x02},   // bank LSB 2
                                 {0x00, 0xB2, 0x07, 0x64},   // volume 100
                                 {0x00, 0xB2, 0x0A, 0x40},   // pan 64
                                 Meta(3, "Lead"),            //
                                 {0x00, 0xC2, 0x05},         // program 5
                                 {0x00, 0xB2, 0x00, 0x09},   // bank after the program: ignored
                                 {0x18, 0x92, 0x3C, 0x64},   // first note at 24
                                 {0x00, 0xB2, 0x07, 0x10},   // volume after the note: ignored
                                 kEndOfTrack})}));
  ostrel::MIDI_TRACK_INFO* info = ostrel::GetMidiTrackInfo(stream.track(0));
  ASSERT_NE(info, nullptr);
  // The name stays null even though the track has one, so it has to be fetched separately.
  EXPECT_EQ(info->name, nullptr);
  EXPECT_EQ(info->bank_msb, 1);
  EXPECT_EQ(info->bank_lsb, 2);
  EXPECT_EQ(info->volume, 100);
  EXPECT_EQ(info->pan, 64);
  EXPECT_EQ(info->program, 5);
  EXPECT_EQ(info->channel, 2);
  // The head ends at the first note, tick 0x18 = 24, and later settings are not taken into
  // account.
  EXPECT_EQ(info->header_ticks, 24);
  ostrel::FreeMidiTrackInfo(info);

  Stream mixed(Smf(0, 96, {Cat({{0x00, 0x90, 0x3C, 0x64, 0x10, 0x91, 0x3C, 0x64},
                                Meta(3, "late", 0x20), kEndOfTrack})}));
  info = ostrel::GetMidiTrackInfo(mixed.track(0));
  // Notes on channels 0 and 1 leave no single channel, which is reported as -1. Settings that
  // never occur are -1 too.
  EXPECT_EQ(info->channel, -1);
  EXPECT_EQ(info->program, -1);
  EXPECT_EQ(info->volume, -1);
  EXPECT_EQ(info->header_ticks, 0);  // the first event is a note
  ostrel::FreeMidiTrackInfo(info);

  // A second program change ends the head; so does a name after time passed.
  Stream programs(Smf(0, 96, {Cat({{0x05, 0xC0, 0x01, 0x07, 0xC0, 0x02}, kEndOfTrack})}));
  info = ostrel::GetMidiTrackInfo(programs.track(0));
  // The second program change lies at tick 5 + 7 = 12.
  EXPECT_EQ(info->header_ticks, 12);
  ostrel::FreeMidiTrackInfo(info);
  Stream named(Smf(0, 96, {Cat({Meta(3, "a"), Meta(3, "b", 9), kEndOfTrack})}));
  info = ostrel::GetMidiTrackInfo(named.track(0));
  EXPECT_EQ(info->header_ticks, 9);
  ostrel::FreeMidiTrackInfo(info);
}

TEST(MidiTrackEditingTest, SetTrackInfo) {
  const Bytes events = Cat({{0x00, 0xB0, 0x07, 0x20},  // old volume, removed
                            {0x00, 0xC0, 0x01},        // old program, removed
                            {0x00, 0xB0, 0x40, 0x7F},  // sustain, kept
                            {0x10, 0x90, 0x3C, 0x64},  // first note
                            {0x00, 0xC0, 0x02},        // after the note: kept
                            kEndOfTrack});
  {
    Stream stream(Smf(0, 96, {events}));
    // The fields run name, channel, program, bank MSB, bank LSB, volume, pan and header ticks. A
    // null name or a -1 means that no such event is written.
    ostrel::MIDI_TRACK_INFO info{nullptr, 3, 10, -1, -1, -1, -1, 0};
    ostrel::SetMidiTrackInfo(stream.track(0), &info);
    // Channel 3 is applied to every channel event, after the first note as well. The old volume
    // goes although no new one is given, and the note stays at tick 16.
    EXPECT_EQ(Describe(stream.track(0)), "C3:10 B3:64 93:60@16 C3:2@16 FF:47@16");
  }
  {
    Stream stream(Smf(0, 96, {events}));
    char name[] = "Bass";
    // Channel -1 keeps the events on channel 0. The bank events are written ahead of the program
    // change, which matters because the reader ignores a bank that follows it.
    ostrel::MIDI_TRACK_INFO info{name, -1, 33, 1, 2, 90, 30, 0};
    ostrel::SetMidiTrackInfo(stream.track(0), &info);
    EXPECT_EQ(Describe(stream.track(0)),
              "B0:0 B0:32 C0:33 B0:7 B0:10 FF:3 B0:64 90:60@16 C0:2@16 FF:47@16");
    EXPECT_EQ(Text(stream.event(0, 5)), "Bass");
    ostrel::MIDI_TRACK_INFO* back = ostrel::GetMidiTrackInfo(stream.track(0));
    EXPECT_EQ(back->bank_msb, 1);
    EXPECT_EQ(back->bank_lsb, 2);
    EXPECT_EQ(back->program, 33);
    EXPECT_EQ(back->volume, 90);
    EXPECT_EQ(back->pan, 30);
    ostrel::FreeMidiTrackInfo(back);
  }
}

TEST(MidiTrackEditingTest, PolyphonyMessageAndSysExRemoval) {
  Stream stream(Smf(1, 96, {Cat({{0x00, 0xF0, 0x05, 0x7F, 0x7F, 0x0B, 0x01, 0xF7},   // old MIP
                                 {0x05, 0xF0, 0x03, 0x7E, 0x01, 0xF7},               // other sysex
                                 {0x05, 0xF0, 0x02, 0x7F, 0x7F},                     // too short for MIP
                                 kEndOfTrack}),
                            Cat({{0x00, 0xF0, 0x06, 0x7F, 0x7F, 0x0B, 0x01, 0x00, 0xF7}, kEndOfTrack})}));
  const std::uint8_t channels[] = {0, 1, 2};
  const std::uint8_t polyphonies[] = {4, 8};
  // Channels and polyphonies are paired up to the shorter list, giving (0, 4) and (1, 8); channel
  // 2 has no partner and is left out.
  ostrel::SetMidiMip(stream.get(), channels, polyphonies);
  // Old MIP messages are dropped from both tracks and the new one is put at the start of the
  // first. Other SysEx events keep their ticks.
  EXPECT_EQ(Describe(stream.track(0)), "F0:0 F0:0@5 F0:0@10 FF:47@10");
  EXPECT_EQ(Describe(stream.track(1)), "FF:47");
  const std::uint8_t expected[] = {0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x04, 0x01, 0x08, 0xF7};
  // Four header bytes, two pairs and the closing F7 make 9; the F0 is held in the status, not in
  // the payload.
  ASSERT_EQ(stream.event(0, 0)->length, 9u);
  EXPECT_EQ(0, std::memcmp(stream.event(0, 0)->data, expected, 9));

  ostrel::RemoveMidiSysExEvents(stream.get());
  // The deltas of the removed events pass on to the end-of-track event, 5 + 5 = 10, so the track
  // keeps its length.
  EXPECT_EQ(Describe(stream.track(0)), "FF:47@10");
}

}  // namespace
