/*
 * Checks the order of MIDI events and the buffer that keeps them in it. Events sort by time and
 * then by a rank within the same time, and the buffer relies on that order both to choose what to
 * drop when full and to return a range as one pair of iterators.
 */
#include "music_dsp/core/midi_event_buffer.h"

#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

MidiEvent noteOn(double time, std::uint8_t note = 60) { return {time, 0x90, 0, note, 100}; }
MidiEvent noteOff(double time, std::uint8_t note = 60) { return {time, 0x80, 0, note, 0}; }
MidiEvent control(double time, std::uint8_t controller) { return {time, 0xB0, 0, controller, 0}; }

std::vector<double> timesOf(const MidiEventBuffer& buffer) {
  std::vector<double> times;
  for (const auto& e : buffer) times.push_back(e.time);
  return times;
}

TEST(MidiEvent, OrderingAtEqualTimes) {
  // Pedal, all sound off and all notes off come before other events at the
  // same time, whatever their type.
  EXPECT_LT(control(1, 64), noteOff(1));
  EXPECT_LT(control(1, 64), control(1, 120));
  EXPECT_LT(control(1, 120), control(1, 123));
  EXPECT_LT(control(1, 123), noteOff(1));
  EXPECT_LT(noteOff(1), noteOn(1));
  EXPECT_LT(noteOn(1, 60), noteOn(1, 61));
  // Time outranks the event kind: an earlier note on precedes a later pedal.
  EXPECT_LT(noteOn(0.5), control(1, 64));
  EXPECT_FALSE(noteOn(1) < noteOn(1));
}

TEST(MidiEventBuffer, InsertsInEventOrder) {
  MidiEventBuffer buffer(8, {noteOn(5), noteOn(1), noteOn(3)});
  EXPECT_EQ(timesOf(buffer), (std::vector<double>{1, 3, 5}));

  // The pedal must come first whichever event was added first.
  for (const bool pedalFirst : {true, false}) {
    MidiEventBuffer b(4);
    if (pedalFirst) b.addEvent(control(2, 64));
    b.addEvent(noteOn(2));
    if (!pedalFirst) b.addEvent(control(2, 64));
    EXPECT_EQ(b.at(0).type, 0xB0) << pedalFirst;
  }
}

TEST(MidiEventBuffer, FullBufferDropsTheEventThatOrdersLast) {
  MidiEventBuffer buffer(2, {noteOn(1), noteOn(5)});
  // False means an event was lost, not that this one was refused: 3 is stored and 5 drops out.
  // Adding 9 next loses 9 itself.
  EXPECT_FALSE(buffer.addEvent(noteOn(3)));
  EXPECT_EQ(timesOf(buffer), (std::vector<double>{1, 3}));
  EXPECT_FALSE(buffer.addEvent(noteOn(9)));
  EXPECT_EQ(timesOf(buffer), (std::vector<double>{1, 3}));
  EXPECT_EQ(buffer.capacity(), 2u);

  MidiEventBuffer none(0);
  EXPECT_FALSE(none.addEvent(noteOn(1)));
  // The growing append makes room even from capacity 0.
  EXPECT_TRUE(none.appendEventGrowing(noteOn(1)));
  EXPECT_EQ(none.capacity(), 512u);
}

TEST(MidiEventBuffer, RangesPlaceNoteOffsAtTheEndOfTheEarlierRange) {
  MidiEventBuffer buffer(8, {noteOff(0), noteOn(0), noteOff(64), noteOn(64)});
  // The note off at 0 belongs to the range before, and the one at 64 to this range. Note offs sort
  // before note ons at equal times, so the two results are neighbours in the buffer.
  auto range = buffer.getEventsInRange(0, 64);
  ASSERT_EQ(range.second - range.first, 2);
  EXPECT_EQ(*range.first, noteOn(0));
  EXPECT_EQ(*(range.first + 1), noteOff(64));

  auto tail = buffer.getEventsInRange(64, 128);
  ASSERT_EQ(tail.second - tail.first, 1);
  EXPECT_EQ(*tail.first, noteOn(64));

  // A reversed range is empty, not an iterator pair running backwards.
  auto reversed = buffer.getEventsInRange(64, 0);
  EXPECT_EQ(reversed.first, reversed.second);
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
