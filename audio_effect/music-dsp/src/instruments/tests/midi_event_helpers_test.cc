/*
 * Checks how MIDI events are printed and sorted, and how a keyboard state tracks held keys. The
 * keyboard tests press and release keys directly and then through events, reading the held keys,
 * last note and last velocity between steps, so each expectation depends on the calls before it.
 */
#include "music_dsp/instruments/midi_event_helpers.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "music_dsp/instruments/midi_keyboard_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

// The channel comes last here so that it can default to 0, while the printed form puts it right
// after the type.
Core::MidiEvent event(double time, std::uint8_t type, std::uint8_t data1, std::uint8_t data2,
                      std::uint8_t channel = 0) {
  Core::MidiEvent e;
  e.time = time;
  e.type = type;
  e.channel = channel;
  e.data1 = data1;
  e.data2 = data2;
  return e;
}

TEST(MidiEventHelpers, WritesEventsAndTypes) {
  EXPECT_EQ(Core::midiEventToString(event(0.5, 0x90, 60, 100)), "MidiEvent {0.5, NoteOn, 0, 60, 100}");
  EXPECT_EQ(Core::midiEventToString(event(1.0 / 3.0, 0xB0, 64, 127, 15)),
            "MidiEvent {0.333333, ControlChange, 15, 64, 127}");
  // Types without a name fall back to the byte in decimal, so 0xA0 prints as 160.
  const std::vector<std::pair<std::uint8_t, const char*>> types = {
      {0x80, "NoteOff"},         {0x90, "NoteOn"},           {0xB0, "ControlChange"},
      {0xC0, "ProgramChange"},   {0xD0, "ChannelAftertouch"}, {0xE0, "PitchBendChange"},
      {0xFF, "MetaEvent"},       {0xA0, "UnknownMidiEventType(160)"},
      {0x00, "UnknownMidiEventType(0)"}};
  for (const auto& [type, text] : types) EXPECT_EQ(Core::midiEventTypeToString(type), text);
  EXPECT_EQ(Core::midiEventListToString({event(0, 0x90, 60, 1), event(2, 0x80, 60, 0)}),
            "MidiEvent {0, NoteOn, 0, 60, 1}\nMidiEvent {2, NoteOff, 0, 60, 0}\n");
  // Each event ends its own line, the last one too, so an empty list gives no text at all.
  EXPECT_EQ(Core::midiEventListToString({}), "");
}

TEST(MidiEventHelpers, SimultaneousEventsSortPedalThenNoteOffThenNoteOn) {
  std::vector<Core::MidiEvent> events = {event(1, 0x90, 60, 100), event(1, 0x80, 60, 0),
                                         event(1, 0xB0, 64, 127), event(0.5, 0x90, 62, 1)};
  // Time decides first, which puts the note-on at 0.5 in front. At equal times a note-off has to
  // precede a note-on, or a key repeated at that instant would have its new note ended at once.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events[0].time, 0.5);
  EXPECT_EQ(events[1].type, 0xB0);
  EXPECT_EQ(events[2].type, 0x80);
  EXPECT_EQ(events[3].type, 0x90);
}

// Copies the iterator pair into a vector so that keys and their order can be compared in one step.
std::vector<int> held(const Instruments::MidiKeyboardState& keyboard) {
  const auto range = keyboard.heldNotesRange();
  return {range.first, range.second};
}

TEST(MidiKeyboardState, KeepsHeldKeysInPressOrder) {
  Instruments::MidiKeyboardState keyboard;
  EXPECT_EQ(keyboard.getLastNote(), -1);
  keyboard.noteOn(60, 0.5f);
  keyboard.noteOn(64, 0.6f);
  keyboard.noteOn(67, 0.7f);
  keyboard.noteOff(64);
  EXPECT_EQ(held(keyboard), (std::vector<int>{60, 67}));
  EXPECT_EQ(keyboard.getLastNote(), 67);
  keyboard.noteOff(67);
  EXPECT_EQ(keyboard.getLastNote(), 60);
  keyboard.noteOff(99);  // not held: nothing changes
  EXPECT_EQ(keyboard.getNumberOfHeldNotes(), 1);

  // Pressing a held key again keeps the velocity of the press that added it.
  keyboard.noteOn(60, 0.1f);
  // 0.7 came with key 67, which has been released since: releases leave the last velocity alone
  // too.
  EXPECT_FLOAT_EQ(keyboard.getLastVelocity(), 0.7f);
  EXPECT_EQ(keyboard.getNumberOfHeldNotes(), 1);
  keyboard.allNotesOff();
  EXPECT_EQ(keyboard.getNumberOfHeldNotes(), 0);
  EXPECT_FLOAT_EQ(keyboard.getLastVelocity(), 0.7f);
}

TEST(MidiKeyboardState, FollowsMidiEvents) {
  Instruments::MidiKeyboardState keyboard;
  keyboard.processMidiEvent(event(0, 0x90, 60, 0));  // velocity 0 still holds the key
  EXPECT_TRUE(keyboard.isNoteHeld(60));
  EXPECT_EQ(keyboard.getLastVelocity(), 0.0f);
  keyboard.processMidiEvent(event(0, 0x90, 62, 127));
  // Velocities are scaled by 127, so the largest data byte gives exactly full level.
  EXPECT_FLOAT_EQ(keyboard.getLastVelocity(), 1.0f);
  keyboard.processMidiEvent(event(0, 0xE0, 62, 0));  // ignored
  keyboard.processMidiEvent(event(0, 0x80, 60, 0));
  EXPECT_EQ(held(keyboard), (std::vector<int>{62}));
  // In MIDI 120 is All Sound Off and 123 is All Notes Off, and both must empty the keyboard. Key
  // 70 is pressed anew for each, and the first round also drops the 62 still held.
  for (const std::uint8_t controller : {120, 123}) {
    keyboard.noteOn(70, 0.5f);
    keyboard.processMidiEvent(event(0, 0xB0, controller, 0));
    EXPECT_EQ(keyboard.getNumberOfHeldNotes(), 0) << int(controller);
  }
  keyboard.noteOn(70, 0.5f);
  keyboard.processMidiEvent(event(0, 0xB0, 64, 127));  // the pedal is not the keyboard's
  EXPECT_TRUE(keyboard.isNoteHeld(70));
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
