#include "kivocore/ostrel_midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Bytes;
using midi_test::Cat;
using midi_test::kEndOfTrack;
using midi_test::Smf;

std::string Save(const std::string& name, const Bytes& bytes) {
  const std::string path = midi_test::ScratchPath(name);
  midi_test::WriteFile(path, bytes);
  return path;
}

struct Note {
  double start, duration;
  int note, velocity;
};

void ExpectNotes(const std::vector<ostrel_midi_note>& got, const std::vector<Note>& expected,
                 double tolerance_ms = 1e-9) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].start, expected[i].start, tolerance_ms);
    EXPECT_NEAR(got[i].duration, expected[i].duration, tolerance_ms);
    EXPECT_EQ(got[i].note, expected[i].note);
    EXPECT_EQ(got[i].velocity, expected[i].velocity);
  }
}

// At 480 ticks per quarter and 120 bpm a tick lasts 1/960 s: 480 ticks are
// 500 ms.
std::string OverlappingNotes() {
  return Save("overlap.mid",
              Smf(0, 480, {Cat({{0x00, 0x90, 0x3C, 0x50}, {0x83, 0x60, 0x90, 0x40, 0x51},
                                {0x83, 0x60, 0x80, 0x3C, 0x00}, {0x83, 0x60, 0x90, 0x40, 0x00},
                                kEndOfTrack})}));
}

TEST(OstrelMidiTest, NotesPolyphonicAndMonophonic) {
  const std::string path = OverlappingNotes();
  ExpectNotes(ostrelengine::readMidiNotesFromFile(path, 0, false),
              {{0, 1000, 60, 80}, {500, 1000, 64, 81}});
  // Monophonic: the second note-on ends the first; the later note-off 60
  // changes nothing.
  ExpectNotes(ostrelengine::readMidiNotesFromFile(path, 0, true),
              {{0, 500, 60, 80}, {500, 1000, 64, 81}});
}

TEST(OstrelMidiTest, NoteEdgeCases) {
  // Note 0 is a note like any other for the monophonic rule; a repeated
  // note-on of a sounding note is ignored; channels are not told apart; a
  // note never ended keeps duration 0.
  const std::string path =
      Save("edges.mid", Smf(0, 480, {Cat({{0x00, 0x90, 0x00, 0x10},   // note 0 at 0
                                          {0x83, 0x60, 0x90, 0x05, 0x11},  // note 5 at 500
                                          {0x83, 0x60, 0x91, 0x3C, 0x12},  // 60 ch1 at 1000
                                          {0x83, 0x60, 0x91, 0x3C, 0x13},  // again at 1500
                                          {0x83, 0x60, 0x82, 0x3C, 0x00},  // off ch2 at 2000
                                          {0x00, 0x90, 0x7F, 0x14},        // 127 at 2000
                                          kEndOfTrack})}));
  ExpectNotes(ostrelengine::readMidiNotesFromFile(path, 0, true),
              {{0, 500, 0, 16}, {500, 500, 5, 17}, {1000, 500, 60, 18}, {1500, 500, 60, 19},
               {2000, 0, 127, 20}});
  ExpectNotes(ostrelengine::readMidiNotesFromFile(path, 0, false),
              {{0, 0, 0, 16}, {500, 0, 5, 17}, {1000, 1000, 60, 18}, {2000, 0, 127, 20}});
}

TEST(OstrelMidiTest, TrackSelection) {
  const std::string format1 =
      Save("two_tracks.mid", Smf(1, 480, {Cat({{0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x3C, 0x00}, kEndOfTrack}),
                                          Cat({{0x00, 0x90, 0x43, 0x40, 0x87, 0x40, 0x43, 0x00}, kEndOfTrack})}));
  EXPECT_TRUE(ostrelengine::readMidiEventsFromFile(format1, 0).empty());
  EXPECT_TRUE(ostrelengine::readMidiEventsFromFile(format1, 1).empty());
  ExpectNotes(ostrelengine::readMidiNotesFromFile(format1, 1, false), {{0, 1000, 67, 64}});
  EXPECT_TRUE(ostrelengine::readMidiNotesFromFile(format1, 2, false).empty());

  const std::string format0 = OverlappingNotes();
  EXPECT_TRUE(ostrelengine::readMidiNotesFromFile(format0, 1, false).empty());
  EXPECT_TRUE(ostrelengine::readMidiEventsFromFile(format0, 1).empty());
  EXPECT_TRUE(ostrelengine::readMidiEventsFromFile(format0, ~0ull).empty());

  midi_test::LogCapture log;  // keeps the reader's messages off standard output
  const std::string missing = midi_test::ScratchPath("not_there.mid");
  std::remove(missing.c_str());
  EXPECT_TRUE(ostrelengine::readMidiEventsFromFile(missing, 0).empty());
  EXPECT_TRUE(ostrelengine::readMidiNotesFromFile(missing, 0, false).empty());
  const std::string broken = Save("broken.mid", {'M', 'T', 'h', 'd', 0, 0});
  EXPECT_TRUE(ostrelengine::readMidiNotesFromFile(broken, 0, false).empty());
}

TEST(OstrelMidiTest, EventsCarryTheTimeSinceThePreviousEvent) {
  // Tempo 120 at 0, a note at 480, tempo 60 at 960, a program change at
  // 1440: the 480 ticks before the program change last a full second at
  // 60 bpm, although the same delta lasted 500 ms at the start.
  const std::string path = Save(
      "events.mid", Smf(0, 480, {Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                      {0x83, 0x60, 0x90, 0x3C, 0x64},
                                      {0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                                      {0x83, 0x60, 0xC5, 0x07},
                                      {0x00, 0xFF, 0x2F, 0x00}})}));
  const std::vector<ostrel_midi_event> events = ostrelengine::readMidiEventsFromFile(path, 0);
  struct Expected {
    double time;
    int type, channel, data1, data2;
  };
  const Expected expected[] = {{0, 0xF, 0xF, 0x51, 0},   {500, 9, 0, 60, 100}, {500, 0xF, 0xF, 0x51, 0},
                               {1000, 0xC, 5, 7, 0},     {0, 15, 15, 47, 0}};
  ASSERT_EQ(events.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(events[i].time, expected[i].time, 1e-9);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_EQ(events[i].channel, expected[i].channel);
    EXPECT_EQ(events[i].data1, expected[i].data1);
    EXPECT_EQ(events[i].data2, expected[i].data2);
  }
}

// A time-code division (frames per second in the high byte as a negative
// number, ticks per frame in the low byte) counts real time: in a format-1
// file with a tempo event in its conductor track, a note written to start
// at 250 ms and last 500 ms comes back so at every frame rate, and events
// carry the milliseconds since the previous one. A frame rate that is none
// of the four is refused.
TEST(OstrelMidiTest, TimeCodeDivisionsGiveRealTime) {
  const struct {
    int fps;  // 29: 29.97 drop frame
    int ticksPerFrame;
  } cases[] = {{24, 40}, {25, 40}, {29, 100}, {30, 80}, {25, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " x " + std::to_string(c.ticksPerFrame));
    const double perSecond = (c.fps == 29 ? 30000.0 / 1001.0 : c.fps) * c.ticksPerFrame;
    const auto ticks = [&](double seconds) { return static_cast<std::uint32_t>(std::lround(seconds * perSecond)); };
    const std::uint32_t start = ticks(0.25), end = ticks(0.75);
    const int division = ((256 - c.fps) << 8) | c.ticksPerFrame;
    // 60 bpm in the conductor track: a tempo the time code must not follow.
    const Bytes conductor = Cat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEndOfTrack});
    const Bytes notes = Cat({midi_test::Vlq(start), {0x90, 0x3C, 0x64}, midi_test::Vlq(end - start),
                             {0x80, 0x3C, 0x00}, kEndOfTrack});
    const std::string path = Save("smpte.mid", Smf(1, division, {conductor, notes}));
    ExpectNotes(ostrelengine::readMidiNotesFromFile(path, 1, false),
                {{start * 1000.0 / perSecond, (end - start) * 1000.0 / perSecond, 60, 100}}, 1e-6);
    const std::string single = Save("smpte0.mid", Smf(0, division, {notes}));
    const std::vector<ostrel_midi_event> events = ostrelengine::readMidiEventsFromFile(single, 0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_NEAR(events[0].time, start * 1000.0 / perSecond, 1e-6);
    EXPECT_NEAR(events[1].time, (end - start) * 1000.0 / perSecond, 1e-6);
    EXPECT_NEAR(events[0].time, 250.0, 1000.0 / perSecond);
  }
  const Bytes notes = Cat({{0x00, 0x90, 0x3C, 0x64, 0x10, 0x80, 0x3C, 0x00}, kEndOfTrack});
  for (const int division : {((256 - 23) << 8) | 40, ((256 - 25) << 8) | 0}) {
    EXPECT_TRUE(ostrelengine::readMidiNotesFromFile(Save("bad_smpte.mid", Smf(0, division, {notes})), 0, false).empty())
        << division;
  }
}

TEST(OstrelMidiTest, FilesOfOtherTools) {
  // smfsh listed these times itself: notes at 0 and 0.5 s, note 60 released
  // at 1 s, note 62 at 2.5 s (past the tempo change to 60 bpm at 2 s).
  ExpectNotes(ostrelengine::readMidiNotesFromFile(midi_test::FixturePath("smfsh_two_tracks.mid"),
                                                  1, false),
              {{0, 1000, 60, 100}, {500, 2000, 62, 100}});
  const std::vector<ostrel_midi_event> events = ostrelengine::readMidiEventsFromFile(
      midi_test::FixturePath("smfsh_running_status.mid"), 0);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].type, 0xF);
  EXPECT_EQ(events[0].data1, 1);
  EXPECT_NEAR(events[2].time, 500, 1e-9);
  EXPECT_EQ(events[3].type, 8);
  EXPECT_EQ(events[5].data1, 47);

  // The abc2midi tune, from its score: eighths of 240 ticks at 480 per
  // quarter, each note sounding from one tick after its place in the score
  // to the end of its value; tempo 100 (1.25 ms a tick)
  // until tick 3360, then 428,571 µs a quarter. Accents: 105 on the first
  // beat of a bar, 95 on a 4/4 bar's third beat, 80 elsewhere.
  auto ms = [](double tick) {
    return tick <= 3360 ? tick * 1.25 : 4200.0 + (tick - 3360) * 428.571 / 480.0;
  };
  struct Scored {
    double tick, ticks;
    int note, velocity;
  };
  const std::vector<std::vector<Scored>> voices = {
      {{0, 240, 62, 105},    {240, 240, 64, 80},   {480, 240, 66, 80},   {720, 240, 67, 80},
       {960, 240, 69, 95},   {1200, 240, 71, 80},  {1440, 240, 73, 80},  {1680, 240, 74, 80},
       {1920, 480, 76, 105}, {2400, 480, 74, 80},  {2880, 480, 73, 80},  {3360, 960, 71, 105},
       {4320, 480, 69, 80}},
      {{0, 960, 50, 105}, {960, 960, 57, 95}, {1920, 1440, 50, 105}, {3360, 1440, 57, 105}}};
  for (std::size_t v = 0; v < voices.size(); ++v) {
    SCOPED_TRACE(v);
    std::vector<Note> expected;
    for (const Scored& s : voices[v]) {
      expected.push_back({ms(s.tick + 1), ms(s.tick + s.ticks) - ms(s.tick + 1), s.note, s.velocity});
    }
    ExpectNotes(ostrelengine::readMidiNotesFromFile(
                    midi_test::FixturePath("abc2midi_two_voices.mid"), v + 1, false),
                expected, 1e-6);
  }
}

}  // namespace
