#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_format_conversion.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Stream;

struct Placed {
  std::uint32_t delta;
  int note;  // data1 of a note-on; -1 for an end-of-track
};

void Fill(ostrel::MIDI_TRACK* track, const std::vector<Placed>& events) {
  for (const Placed& placed : events) {
    ostrel::MIDI_EVENT* event = ostrel::AddMidiEvent(track);
    if (placed.note < 0) {
      event->status = 0xFF;
      event->data1 = 0x2F;
    } else {
      ostrel::SetMidiNoteOn(event, 0, placed.note, 100);
    }
    event->delta_time = placed.delta;
  }
}

// (absolute tick, note) of every event of a track.
std::vector<std::pair<std::int64_t, int>> TimelineOf(const ostrel::MIDI_TRACK* track) {
  std::vector<std::pair<std::int64_t, int>> out;
  std::int64_t tick = 0;
  for (int i = 0; i < track->event_count; ++i) {
    tick += track->events[i].delta_time;
    out.emplace_back(tick, ostrel::IsMidiEndOfTrackEvent(&track->events[i]) ? -1
                                                                          : track->events[i].data1);
  }
  return out;
}

Stream TwoTracks(const std::vector<Placed>& a, const std::vector<Placed>& b) {
  ostrel::MIDI_STREAM* stream = ostrel::CreateMidiStream();
  Fill(ostrel::AddMidiTrack(stream), a);
  Fill(ostrel::AddMidiTrack(stream), b);
  return Stream(stream);
}

TEST(MidiFormatConversionTest, MergeKeepsTimesAndInterleavesByTrack) {
  using Timeline = std::vector<std::pair<std::int64_t, int>>;
  struct Case {
    std::vector<Placed> a, b;
    Timeline merged;
  };
  const Case cases[] = {
      // End-of-track events are dropped; the later event keeps its time.
      {{{0, 1}, {100, 2}, {100, -1}}, {{300, 3}}, {{0, 1}, {100, 2}, {300, 3}}},
      // Events at one tick: track A first.
      {{{50, 1}}, {{50, 2}}, {{50, 1}, {50, 2}}},
      // One event per track and pass: A, B, A.
      {{{0, 1}, {0, 2}}, {{0, 3}}, {{0, 1}, {0, 3}, {0, 2}}},
      // A gap made only of a dropped end-of-track still counts.
      {{{10, 1}, {90, -1}}, {{10, 2}, {190, 3}}, {{10, 1}, {10, 2}, {200, 3}}},
  };
  for (const Case& c : cases) {
    Stream source = TwoTracks(c.a, c.b);
    Stream merged(ostrel::ConvertMidiFormat(source.get(), 0));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->format, 0);
    ASSERT_EQ(merged->track_count, 1);
    EXPECT_EQ(TimelineOf(merged.track(0)), c.merged);
    EXPECT_EQ(source->track_count, 2);  // the source is untouched
  }
}

// The merge order stated pass by pass: each pass finds the smallest time to
// any track's next event and takes at most one due event from each track, in
// track order.
std::vector<std::pair<std::int64_t, int>> PassByPassMerge(const ostrel::MIDI_STREAM* stream) {
  const int tracks = stream->track_count;
  std::vector<int> next(tracks, 0);
  std::vector<std::int64_t> remaining(tracks, -1);  // -1: load the next delta
  std::vector<std::pair<std::int64_t, int>> out;
  std::int64_t now = 0;
  for (;;) {
    std::int64_t step = -1;
    for (int t = 0; t < tracks; ++t) {
      if (next[t] >= stream->tracks[t].event_count) continue;
      if (remaining[t] < 0) remaining[t] = stream->tracks[t].events[next[t]].delta_time;
      if (step < 0 || remaining[t] < step) step = remaining[t];
    }
    if (step < 0) break;
    now += step;
    for (int t = 0; t < tracks; ++t) {
      if (next[t] >= stream->tracks[t].event_count) continue;
      remaining[t] -= step;
      if (remaining[t] != 0) continue;
      const ostrel::MIDI_EVENT& event = stream->tracks[t].events[next[t]++];
      if (!ostrel::IsMidiEndOfTrackEvent(&event)) out.emplace_back(now, event.data1);
      remaining[t] = -1;
    }
  }
  return out;
}

TEST(MidiFormatConversionTest, MergeMatchesThePassByPassOrder) {
  std::uint32_t seed = 12345;
  auto random = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 50; ++round) {
    Stream stream(ostrel::CreateMidiStream());
    const int tracks = 1 + static_cast<int>(random(6));
    int label = 0;
    for (int t = 0; t < tracks; ++t) {
      ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
      const int events = static_cast<int>(random(12));
      std::vector<Placed> placed;
      for (int i = 0; i < events; ++i) {
        // Mostly zero or small deltas, so many events share ticks.
        const std::uint32_t delta = random(3) == 0 ? random(4) : 0;
        placed.push_back({delta, random(8) == 0 ? -1 : (label++ % 128)});
      }
      Fill(track, placed);
    }
    stream->format = 1;  // one track too is merged when the stream says format 1
    Stream merged(ostrel::ConvertMidiFormat(stream.get(), 0));
    ASSERT_TRUE(merged);
    EXPECT_EQ(TimelineOf(merged.track(0)), PassByPassMerge(stream.get())) << "round " << round;
  }
}

TEST(MidiFormatConversionTest, SplitByChannel) {
  Stream source(midi_test::Smf(
      0, 96,
      {midi_test::Cat({{0x00, 0x95, 0x3C, 0x64},                    // channel 5 at 0
                       {0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},  // tempo at 16
                       {0x10, 0x90, 0x40, 0x64},                    // channel 0 at 32
                       {0x10, 0x85, 0x3C, 0x00},                    // channel 5 at 48
                       midi_test::kEndOfTrack})}));
  ASSERT_TRUE(source);
  Stream split(ostrel::ConvertMidiFormat(source.get(), 1));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->format, 1);
  EXPECT_EQ(split->time_base, 96);
  ASSERT_EQ(split->track_count, 3);  // conductor, channel 0, channel 5
  EXPECT_EQ(split.track(0)->event_count, 2);  // the tempo and the end-of-track
  EXPECT_EQ(split.event(0, 0)->delta_time, 16u);
  EXPECT_EQ(split.event(0, 1)->delta_time, 32u);
  ASSERT_EQ(split.track(1)->event_count, 1);
  EXPECT_EQ(split.event(1, 0)->delta_time, 32u);
  ASSERT_EQ(split.track(2)->event_count, 2);
  EXPECT_EQ(split.event(2, 1)->delta_time, 48u);
  // Payloads are copies.
  EXPECT_NE(split.event(0, 0)->data, source.event(0, 1)->data);

  // A single used channel and nothing else still gives format 1.
  Stream one(midi_test::Smf(0, 96, {{0x00, 0x93, 0x3C, 0x64}}));
  Stream one_split(ostrel::ConvertMidiFormat(one.get(), 1));
  ASSERT_TRUE(one_split);
  EXPECT_EQ(one_split->format, 1);
  EXPECT_EQ(one_split->track_count, 1);
}

TEST(MidiFormatConversionTest, ImpossibleConversions) {
  Stream format1 = TwoTracks({{0, 1}}, {{0, 2}});
  EXPECT_EQ(ostrel::ConvertMidiFormat(format1.get(), 1), nullptr);
  EXPECT_EQ(ostrel::ConvertMidiFormat(format1.get(), 2), nullptr);
  Stream format0(ostrel::CreateMidiStream());
  EXPECT_EQ(ostrel::ConvertMidiFormat(format0.get(), 0), nullptr);
  EXPECT_EQ(ostrel::ConvertMidiFormat(format0.get(), -1), nullptr);
}

TEST(MidiFormatConversionTest, TimeBaseRescaling) {
  struct Case {
    std::uint16_t from, to;
    std::vector<std::uint32_t> deltas, expected;
  };
  const Case cases[] = {
      {96, 480, {24, 0}, {120, 0}},
      {480, 96, {7, 7}, {1, 1}},  // each delta rounds down by itself
      {480, 96, {100000000}, {20000000}},  // the product does not wrap at 32 bits
  };
  for (const Case& c : cases) {
    Stream stream(ostrel::CreateMidiStream());
    stream->time_base = c.from;
    ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
    for (std::uint32_t delta : c.deltas) {
      ostrel::SetMidiNoteOn(ostrel::AddMidiEvent(track), 0, 60, 1);
      track->events[track->event_count - 1].delta_time = delta;
    }
    ostrel::MidiTicksToSeconds(stream.get(), 0);  // builds the maps
    ostrel::SetMidiTimeBase(stream.get(), c.to, true);
    EXPECT_EQ(stream->time_base, c.to);
    EXPECT_TRUE(ostrel::IsMidiTempoMapEmpty(stream.get()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(track->events[i].delta_time, c.expected[i]) << c.from << "->" << c.to;
    }
  }
  Stream plain(midi_test::Smf(0, 96, {{0x18, 0x90, 0x3C, 0x64}}));
  ostrel::SetMidiTimeBase(plain.get(), 480, false);
  EXPECT_EQ(plain->time_base, 480);
  EXPECT_EQ(plain.event(0, 0)->delta_time, 0x18u);
}

TEST(MidiFormatConversionTest, EnsureEndOfTrack) {
  Stream stream = TwoTracks({{5, 1}, {10, -1}, {20, 2}, {30, -1}}, {});
  ostrel::EnsureMidiEndOfTrack(stream.get());
  using Timeline = std::vector<std::pair<std::int64_t, int>>;
  // The middle end-of-track's delta passes on; the trailing one's is lost.
  EXPECT_EQ(TimelineOf(stream.track(0)), (Timeline{{5, 1}, {35, 2}, {35, -1}}));
  EXPECT_EQ(TimelineOf(stream.track(1)), (Timeline{{0, -1}}));
}

}  // namespace
