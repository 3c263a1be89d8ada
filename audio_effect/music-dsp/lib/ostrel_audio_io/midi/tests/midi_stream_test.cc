/*
 * Exercises the basic editing of a MIDI stream: adding and removing tracks, adding, inserting,
 * removing and copying events, and measuring length. Events store only the delta from the event
 * before them, so the checks centre on neighbouring deltas being adjusted to keep absolute times.
 * Payload ownership is the other theme, as events hold separately allocated data that must be
 * freed exactly once.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_event_setters.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Stream;

// Appends note-ons with the given deltas, numbered by note 60, 61, ...
void AddNotes(ostrel::MIDI_TRACK* track, const std::vector<std::uint32_t>& deltas) {
  // Consecutive note numbers let a test tell which event survived an edit, as deltas alone could
  // be ambiguous.
  int note = 60;
  for (std::uint32_t delta : deltas) {
    ostrel::MIDI_EVENT* event = ostrel::AddMidiEvent(track);
    ostrel::SetMidiNoteOn(event, 0, note++, 100);
    event->delta_time = delta;
  }
}

std::vector<std::uint32_t> Deltas(const ostrel::MIDI_TRACK* track) {
  std::vector<std::uint32_t> deltas;
  for (int i = 0; i < track->event_count; ++i) deltas.push_back(track->events[i].delta_time);
  return deltas;
}

TEST(MidiStreamTest, NewStreamAndTracks) {
  Stream stream(ostrel::CreateMidiStream());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->format, 0);
  EXPECT_EQ(ostrel::GetMidiTimeBase(stream.get()), 120);
  EXPECT_EQ(ostrel::GetMidiTrackCount(stream.get()), 0);
  EXPECT_TRUE(ostrel::IsMidiTempoMapEmpty(stream.get()));
  EXPECT_EQ(ostrel::GetMidiLength(stream.get()), 0);

  ASSERT_NE(ostrel::AddMidiTrack(stream.get()), nullptr);
  EXPECT_EQ(stream->format, 0);
  ASSERT_NE(ostrel::AddMidiTrack(stream.get()), nullptr);
  EXPECT_EQ(stream->format, 1);  // a second track makes it format 1
  ASSERT_NE(ostrel::AddMidiTrack(stream.get()), nullptr);
  AddNotes(stream.track(1), {5});
  AddNotes(stream.track(2), {7, 8});
  // The length is that of the longest track, 7 + 8 = 15, not the sum over tracks, which would be
  // 20.
  EXPECT_EQ(ostrel::GetMidiLength(stream.get()), 15);

  // Track 0 got no events, so it goes and the other two move down to indexes 0 and 1. Track
  // pointers and indexes taken before this call must not be relied on.
  ostrel::RemoveEmptyMidiTracks(stream.get());
  ASSERT_EQ(stream->track_count, 2);
  EXPECT_EQ(stream.track(0)->event_count, 1);
  EXPECT_EQ(stream.track(1)->event_count, 2);
  ostrel::RemoveMidiTrack(stream.get(), 0);
  ASSERT_EQ(stream->track_count, 1);
  EXPECT_EQ(Deltas(stream.track(0)), (std::vector<std::uint32_t>{7, 8}));
}

TEST(MidiStreamTest, RemovingAnEventKeepsLaterPositions) {
  Stream stream(ostrel::CreateMidiStream());
  ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
  AddNotes(track, {10, 5});
  ostrel::RemoveMidiEvent(track, 0);
  // The removed delta is folded into the next event: 10 + 5 = 15, so note 61 still sounds at tick
  // 15.
  EXPECT_EQ(Deltas(track), (std::vector<std::uint32_t>{15}));
  EXPECT_EQ(track->events[0].data1, 61);

  // A payload is freed with its event (the leak checker watches).
  ostrel::MIDI_EVENT* text = ostrel::AddMidiEvent(track);
  const std::uint8_t bytes[] = {'a', 'b'};
  ostrel::SetMidiMetaEvent(text, 1, bytes);
  ostrel::RemoveMidiEvent(track, 1);
  ostrel::RemoveMidiEvent(track, 0);
  EXPECT_EQ(track->event_count, 0);
  // Removing the last event also resets the array pointer to null.
  EXPECT_EQ(track->events, nullptr);
}

TEST(MidiStreamTest, InsertAtAbsoluteTick) {
  struct Case {
    std::vector<std::uint32_t> deltas;
    std::int64_t tick;
    int index;  // where the new event lands
    std::vector<std::uint32_t> expected;
  };
  // An insertion splits the delta of the event that follows: at tick 5 in {0, 10} the new event
  // takes 5 and the old one keeps 5.
  const Case cases[] = {
      {{0, 10}, 10, 1, {0, 10, 0}},  // before the event already at that tick
      {{0, 10}, 5, 1, {0, 5, 5}},
      {{0, 10}, 0, 0, {0, 0, 10}},
      {{0, 10}, 25, 2, {0, 10, 15}},  // past the end: appended
      {{}, 7, 0, {7}},
  };
  for (const Case& c : cases) {
    Stream stream(ostrel::CreateMidiStream());
    ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
    AddNotes(track, c.deltas);
    ostrel::MIDI_EVENT* inserted = ostrel::InsertMidiEvent(track, c.tick);
    ASSERT_NE(inserted, nullptr);
    // The returned pointer refers to the slot inside the track's own array, and the new event is
    // blank apart from its delta.
    EXPECT_EQ(inserted, &track->events[c.index]);
    EXPECT_EQ(inserted->status, 0);
    EXPECT_EQ(inserted->data, nullptr);
    EXPECT_EQ(Deltas(track), c.expected) << "tick " << c.tick;
    EXPECT_EQ(ostrel::GetMidiEventTime(track, c.index), c.tick);
  }
}

TEST(MidiStreamTest, CopiedEventOwnsItsPayload) {
  Stream stream(ostrel::CreateMidiStream());
  ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
  const std::uint8_t bytes[] = {1, 2, 3};
  ostrel::SetMidiSysExEvent(ostrel::AddMidiEvent(track), bytes);
  ostrel::MIDI_EVENT copy;
  ASSERT_TRUE(ostrel::CopyMidiEvent(&copy, &track->events[0]));
  ASSERT_NE(copy.data, track->events[0].data);
  // Clearing the track first shows that the copy's bytes do not depend on the original event.
  ostrel::ClearMidiTrack(track);
  EXPECT_EQ(track->event_count, 0);
  EXPECT_EQ(0, std::memcmp(copy.data, bytes, 3));
  // The copy belongs to no track, so freeing the stream would not release its payload.
  ostrel::FreeMidiEventData(&copy);
}

}  // namespace
