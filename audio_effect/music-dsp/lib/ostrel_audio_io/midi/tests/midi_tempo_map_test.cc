/*
 * Checks the conversions between ticks, seconds, beats and bar positions, and the tempo, time
 * signature and key signature events behind them. Most tests assemble a small MIDI file in memory,
 * parse it and query the stream. The conversions rely on tempo and time signature maps held in the
 * stream, which are built on first use or by an explicit call and emptied when a tempo is edited.
 * The remaining tests set and read back single events that belong to no stream, and so free their
 * payloads themselves.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_tempo_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Bytes;
using midi_test::Cat;
using midi_test::kEndOfTrack;
using midi_test::Smf;
using midi_test::Stream;
using midi_test::Vlq;

// A tempo is stored as microseconds per quarter note in three bytes, high byte first: 500,000
// becomes 07 A1 20. The casts keep only the low 24 bits, so a larger value would be cut.
Bytes Tempo(std::uint32_t delta, std::uint32_t micros) {
  return Cat({Vlq(delta), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                           static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)}});
}

// The denominator is given as a power of two: exponent 2 means 4 and exponent 3 means 8.
Bytes Signature(std::uint32_t delta, int numerator, int exponent) {
  return Cat({Vlq(delta), {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(numerator),
                           static_cast<std::uint8_t>(exponent), 0x18, 0x08}});
}

TEST(MidiTempoMapTest, TicksToSecondsAcrossTempoChanges) {
  struct Case {
    const char* name;
    Bytes events;
    std::int64_t tick;
    double seconds;
  };
  // At 480 ticks to the quarter, 960 ticks at 500,000 µs last 1 s, and 480 more at 250,000 µs add
  // 0.25 s. When the first tempo comes late, the default 120 bpm covers the ticks before it: 1 s
  // up to tick 960, then 1 s for 480 ticks at 1,000,000 µs.
  const Case cases[] = {
      {"no tempo event: 120 bpm", kEndOfTrack, 960, 1.0},
      {"at the change", Cat({Tempo(0, 500000), Tempo(960, 250000)}), 960, 1.0},
      {"after the change", Cat({Tempo(0, 500000), Tempo(960, 250000)}), 1440, 1.25},
      {"before the change", Cat({Tempo(0, 500000), Tempo(960, 250000)}), 480, 0.5},
      {"first tempo late", Tempo(960, 1000000), 1440, 2.0},
      {"two at one tick: the last wins", Cat({Tempo(0, 500000), Tempo(0, 1000000)}), 480, 1.0},
      {"tick 0", Tempo(0, 1000000), 0, 0.0},
  };
  for (const Case& c : cases) {
    Stream stream(Smf(0, 480, {Cat({c.events, kEndOfTrack})}));
    ASSERT_TRUE(stream) << c.name;
    // No map has been built at this point, so the conversion has to build it itself.
    EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(stream.get(), c.tick), c.seconds) << c.name;
  }
}

TEST(MidiTempoMapTest, MapEntries) {
  Stream stream(Smf(0, 480, {Cat({Tempo(960, 1000000), Tempo(480, 250000), kEndOfTrack})}));
  ostrel::BuildMidiTempoMap(stream.get());
  // The first tempo event is at tick 960, so a default entry for tick 0 is put before the two from
  // the file. Elapsed time is kept in microseconds and tempo in beats per minute.
  ASSERT_EQ(stream->tempo_entry_count, 3);
  EXPECT_EQ(stream->tempo_entries[1].tick, 960);
  EXPECT_DOUBLE_EQ(stream->tempo_entries[1].elapsed, 1000000.0);  // two quarters at 500,000
  EXPECT_DOUBLE_EQ(stream->tempo_entries[1].tempo, 60.0);
  // One quarter at 1,000,000 µs, from tick 960 to 1440, is added to the 1,000,000 already elapsed.
  EXPECT_DOUBLE_EQ(stream->tempo_entries[2].elapsed, 2000000.0);
  EXPECT_DOUBLE_EQ(stream->tempo_entries[2].tempo, 240.0);
  ostrel::ClearMidiTempoMap(stream.get());
  EXPECT_TRUE(ostrel::IsMidiTempoMapEmpty(stream.get()));
}

TEST(MidiTempoMapTest, TempoOfAnyTrackCountsInAFormat1Stream) {
  // The second tempo sits in the second track at tick 96, one quarter in. The first quarter lasts
  // 1 s and the next 0.25 s, which only comes out if both tracks feed one map.
  Stream stream(Smf(1, 96,
                    {Cat({Tempo(0, 1000000), kEndOfTrack}),
                     Cat({{0x00, 0x90, 0x3C, 0x64}, Tempo(96, 250000), kEndOfTrack})}));
  ASSERT_TRUE(stream);
  EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(stream.get(), 96), 1.0);
  EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(stream.get(), 192), 1.25);
}

TEST(MidiTempoMapTest, SecondsToTicksInvertsTicksToSeconds) {
  Stream stream(Smf(0, 480,
                    {Cat({Tempo(0, 600000), Tempo(1000, 428571), Tempo(777, 2000000), kEndOfTrack})}));
  // Tempos change at ticks 0, 1000 and 1777, and the list brackets the later two. At 428,571 µs a
  // tick lasts 892.85625 µs, so the seconds carry rounding error, and an inverse that merely
  // truncated could land one tick low.
  for (std::int64_t tick : {0, 1, 479, 1000, 1001, 1776, 1777, 1778, 5000, 100000}) {
    const double seconds = ostrel::MidiTicksToSeconds(stream.get(), tick);
    EXPECT_EQ(ostrel::MidiSecondsToTicks(stream.get(), seconds), tick) << tick;
  }
  // Negative and NaN times map to tick 0.
  EXPECT_EQ(ostrel::MidiSecondsToTicks(stream.get(), -1.0), 0);
  EXPECT_EQ(ostrel::MidiSecondsToTicks(stream.get(), std::nan("")), 0);
}

// Converting times must not edit the caller's stream: a format-0 track keeps
// its end-of-track event and the delta before it.
TEST(MidiTempoMapTest, ConvertingTimesLeavesTheStreamUnchanged) {
  // The text event after the end-of-track marker, 16 ticks on, is part of the check: it must
  // survive with its delta too. The bytes 83 60 encode a delta of 3 * 128 + 96 = 480.
  const Bytes format0 = Smf(0, 480, {Cat({{0x00, 0x90, 0x3C, 0x64}, Tempo(0, 400000),
                                          {0x83, 0x60, 0x80, 0x3C, 0x00}, {0x83, 0x60, 0xFF, 0x2F, 0x00},
                                          {0x10, 0xFF, 0x01, 0x01, 'x'}})});
  const Bytes format1 = Smf(1, 480, {Cat({Tempo(0, 400000), {0x87, 0x40, 0xFF, 0x2F, 0x00}}),
                                     Cat({{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00},
                                          {0x83, 0x60, 0xFF, 0x2F, 0x00}})});
  for (const Bytes& bytes : {format0, format1}) {
    Stream stream(bytes);
    // A second parse of the same bytes serves as the reference, since the first stream is the one
    // being queried.
    Stream pristine(bytes);
    ASSERT_TRUE(stream);
    const std::int64_t length = ostrel::GetMidiLength(stream.get());
    ostrel::MidiTicksToSeconds(stream.get(), 960);
    ostrel::MIDI_BAR_POSITION position;
    ostrel::MidiTicksToBar(stream.get(), 960, &position);
    EXPECT_EQ(ostrel::GetMidiLength(stream.get()), length);
    ASSERT_EQ(stream->track_count, pristine->track_count);
    for (int t = 0; t < stream->track_count; ++t) {
      ASSERT_EQ(stream.track(t)->event_count, pristine.track(t)->event_count);
      for (int i = 0; i < stream.track(t)->event_count; ++i) {
        EXPECT_EQ(stream.event(t, i)->delta_time, pristine.event(t, i)->delta_time);
        EXPECT_EQ(stream.event(t, i)->status, pristine.event(t, i)->status);
        EXPECT_EQ(stream.event(t, i)->data1, pristine.event(t, i)->data1);
      }
    }
    // Two quarters at 400,000 µs make 0.8 s, also once the maps exist.
    EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(stream.get(), 960), 0.8);
  }
}

TEST(MidiTempoMapTest, BarPositionsAcrossTimeSignatureChanges) {
  // 4/4 for bars 0-1, 3/4 from bar 2 (tick 3840), 4/4 again from bar 4 (tick
  // 6720) written a little late, and 6/8 from bar 5 (tick 8640).
  Stream stream(Smf(0, 480,
                    {Cat({Signature(3840, 3, 2), Signature(2880 + 50, 4, 2), Signature(1920 - 50, 6, 3),
                          kEndOfTrack})}));
  ASSERT_TRUE(stream);
  ostrel::BuildMidiTempoMap(stream.get());
  // The count includes the default 4/4 entry at tick 0. The late signature lies at tick 3840 +
  // 2930 = 6770, but its entry is moved back to the start of that bar, 6720, so that each entry
  // begins on a bar line and bar numbers stay whole.
  ASSERT_EQ(stream->timesig_entry_count, 4);
  const std::int64_t ticks[] = {0, 3840, 6720, 8640};
  const int bars[] = {0, 2, 4, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stream->timesig_entries[i].tick, ticks[i]) << i;
    EXPECT_EQ(stream->timesig_entries[i].bar, bars[i]) << i;
  }
  EXPECT_EQ(stream->timesig_entries[3].denominator, 8);

  struct Case {
    std::int64_t tick;
    ostrel::MIDI_BAR_POSITION position;
  };
  // Bars and beats count from 0, and a beat is one denominator unit. In 3/4 a bar has 1440 ticks,
  // so tick 5340 is 60 past bar 3 at 5280. In 6/8 a beat has 240 ticks, so 250 ticks into bar 6 is
  // beat 1, tick 10.
  const Case cases[] = {
      {0, {0, 0, 0}},      {479, {0, 0, 479}},   {2400, {1, 1, 0}},   {3840, {2, 0, 0}},
      {5340, {3, 0, 60}},  {6719, {3, 2, 479}},  {6720, {4, 0, 0}},   {8639, {4, 3, 479}},
      {8640 + 1440 + 250, {6, 1, 10}},
  };
  for (const Case& c : cases) {
    // Starting from -1 exposes a field that is never written, as 0 is a valid answer.
    ostrel::MIDI_BAR_POSITION position{-1, -1, -1};
    ASSERT_NE(ostrel::MidiTicksToBar(stream.get(), c.tick, &position), nullptr);
    EXPECT_EQ(position.bar, c.position.bar) << c.tick;
    EXPECT_EQ(position.beat, c.position.beat) << c.tick;
    EXPECT_EQ(position.tick, c.position.tick) << c.tick;
    // Going back from the position must give the same tick, across each signature change as well.
    EXPECT_EQ(ostrel::MidiBarToTicks(stream.get(), c.position), c.tick);
  }
  // The lookup is by bar number and yields the entry in force: bar 3 belongs to the entry that
  // starts at bar 2. Bars past the last entry get the last one, and negative bars get the first.
  EXPECT_EQ(ostrel::FindMidiTimeSignatureEntry(stream.get(), 3)->bar, 2);
  EXPECT_EQ(ostrel::FindMidiTimeSignatureEntry(stream.get(), 100)->bar, 5);
  EXPECT_EQ(ostrel::FindMidiTimeSignatureEntry(stream.get(), -1)->bar, 0);
}

TEST(MidiTempoMapTest, SignatureInsideTheFirstBarReplacesTheDefault) {
  Stream stream(Smf(0, 480, {Cat({Signature(1000, 3, 2), kEndOfTrack})}));
  ostrel::MIDI_BAR_POSITION position;
  const ostrel::MIDI_TIMESIG_ENTRY* entry = ostrel::MidiTicksToBar(stream.get(), 1500, &position);
  // Tick 1000 falls in bar 0 of the default 4/4, so moving the signature to its bar start puts it
  // at tick 0. It takes the place of the default there rather than adding a second entry. With
  // 1440 ticks to the bar, tick 1500 is then bar 1, tick 60.
  ASSERT_EQ(stream->timesig_entry_count, 1);
  EXPECT_EQ(entry->tick, 0);
  EXPECT_EQ(entry->numerator, 3);
  EXPECT_EQ(position.bar, 1);
  EXPECT_EQ(position.beat, 0);
  EXPECT_EQ(position.tick, 60);
}

TEST(MidiTempoMapTest, UnusableEventsAreSkipped) {
  // A tempo of 0 µs, short payloads, 0 beats to the bar and a note value past
  // 16 bits describe no timing; the maps keep their defaults.
  Stream stream(Smf(0, 480, {Cat({Tempo(0, 0), {0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1},
                                  {0x00, 0xFF, 0x58, 0x01, 0x03}, Signature(0, 0, 2),
                                  Signature(0, 4, 40), kEndOfTrack})}));
  ASSERT_TRUE(stream);
  EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(stream.get(), 960), 1.0);
  EXPECT_EQ(stream->tempo_entry_count, 1);
  EXPECT_EQ(stream->timesig_entry_count, 1);
  // An event without a usable tempo reads as 0.0, so callers must test for that before dividing by
  // it.
  EXPECT_EQ(ostrel::GetMidiTempo(stream.event(0, 0)), 0.0);
  EXPECT_EQ(ostrel::GetMidiTempo(stream.event(0, 1)), 0.0);

  // A bar shorter than a tick (time base 1, 1/16) makes no bars to divide by.
  Stream tiny(Smf(0, 1, {Cat({Signature(0, 1, 4), Signature(3, 3, 2), kEndOfTrack})}));
  // With one tick to the quarter, a sixteenth is a quarter of a tick, which whole ticks cannot
  // express. The position then stays in bar 0 and the offset is reported as plain ticks.
  ostrel::MIDI_BAR_POSITION position;
  ASSERT_NE(ostrel::MidiTicksToBar(tiny.get(), 2, &position), nullptr);
  EXPECT_EQ(position.bar, 0);
  EXPECT_EQ(position.tick, 2);
  // No result is checked: the call only has to return when it looks past the second signature.
  ostrel::MidiTicksToBar(tiny.get(), 10, &position);

  Stream no_base(Smf(0, 480, {Cat({Tempo(10, 500000), kEndOfTrack})}));
  // A time base of 0 would be a divisor in the conversions, so they give 0 instead.
  ostrel::SetMidiTimeBase(no_base.get(), 0, false);
  EXPECT_EQ(ostrel::MidiTicksToSeconds(no_base.get(), 100), 0.0);
  ostrel::MidiTicksToBar(no_base.get(), 100, &position);
  EXPECT_EQ(ostrel::MidiBeatsToTicks(no_base.get(), 2.0), 0u);
}

TEST(MidiTempoMapTest, BeatsToTicks) {
  Stream stream(ostrel::CreateMidiStream());
  stream->time_base = 96;
  struct Case {
    double beats;
    std::uint32_t ticks;
  };
  // Results are rounded to the nearest tick: 0.0051 * 96 = 0.49 gives 0 and 0.0053 * 96 = 0.51
  // gives 1. Values too large for 32 bits saturate, while negative and NaN beats give 0.
  const Case cases[] = {{1.5, 144},
                        {0.0051, 0},
                        {0.0053, 1},
                        {-3.0, 0},
                        {1e12, std::numeric_limits<std::uint32_t>::max()},
                        {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(ostrel::MidiBeatsToTicks(stream.get(), c.beats), c.ticks);
}

TEST(MidiTempoMapTest, TempoEvents) {
  ostrel::MIDI_EVENT event{};
  event.delta_time = 77;
  struct Case {
    double tempo;
    std::uint8_t bytes[3];
  };
  // The payload is 60,000,000 divided by the tempo: 140 bpm gives 428,571 µs, which is 06 8A 1B.
  const Case cases[] = {{120, {0x07, 0xA1, 0x20}}, {140, {0x06, 0x8A, 0x1B}}, {60, {0x0F, 0x42, 0x40}}};
  for (const Case& c : cases) {
    ostrel::SetMidiTempo(&event, c.tempo);
    ASSERT_TRUE(ostrel::IsMidiTempoEvent(&event));
    ASSERT_EQ(event.length, 3u);
    EXPECT_EQ(0, std::memcmp(event.data, c.bytes, 3)) << c.tempo;
    EXPECT_EQ(event.delta_time, 77u);
  }
  ostrel::SetMidiTempo(&event, 120);
  EXPECT_DOUBLE_EQ(ostrel::GetMidiTempo(&event), 120.0);
  // A tempo that is not a positive number is ignored and the earlier payload stays.
  for (double bad : {0.0, -5.0, std::nan("")}) {
    ostrel::SetMidiTempo(&event, bad);
    EXPECT_DOUBLE_EQ(ostrel::GetMidiTempo(&event), 120.0);
  }
  // The value would be 60,000,000,000 µs, far over the 24-bit limit of 16,777,215, so it is held
  // at that limit.
  ostrel::SetMidiTempo(&event, 1e-3);  // slower than three bytes hold
  EXPECT_EQ(0, std::memcmp(event.data, "\xFF\xFF\xFF", 3));
  ostrel::FreeMidiEventData(&event);
}

TEST(MidiTempoMapTest, SetTempoAtTick) {
  Stream stream(Smf(0, 480, {Cat({Tempo(0, 500000), {0x8F, 0x00, 0x90, 0x3C, 0x64}, kEndOfTrack})}));
  // This builds the map, without which the emptiness check after the edit would prove nothing.
  ostrel::MidiTicksToSeconds(stream.get(), 0);
  // Setting a tempo at 1920 edits the event already in force there, the one at tick 0, so the
  // earlier ticks change tempo too.
  ostrel::SetMidiTempoAtTick(stream.get(), 1920, 60);
  EXPECT_TRUE(ostrel::IsMidiTempoMapEmpty(stream.get()));
  EXPECT_EQ(stream.track(0)->event_count, 3);  // the tempo at tick 0 was changed
  EXPECT_DOUBLE_EQ(ostrel::GetMidiTempo(stream.event(0, 0)), 60.0);

  Stream none(Smf(0, 480, {Cat({{0x00, 0x90, 0x3C, 0x64, 0x8F, 0x00, 0x80, 0x3C, 0x00}, kEndOfTrack})}));
  // With no tempo event to edit, one is inserted at tick 960, and the note-off delta shrinks to
  // keep it at 1920. The total is 1 s at the default 120 bpm plus 0.5 s at 240 bpm.
  ostrel::SetMidiTempoAtTick(none.get(), 960, 240);
  ASSERT_EQ(none.track(0)->event_count, 4);
  EXPECT_TRUE(ostrel::IsMidiTempoEvent(none.event(0, 1)));
  EXPECT_EQ(ostrel::GetMidiEventTime(none.track(0), 1), 960);
  EXPECT_EQ(ostrel::GetMidiEventTime(none.track(0), 2), 1920);
  EXPECT_DOUBLE_EQ(ostrel::MidiTicksToSeconds(none.get(), 1920), 1.5);

  Stream empty(ostrel::CreateMidiStream());
  // A stream without tracks gets one to hold the event. The stored whole microseconds give back
  // slightly less than 90 bpm, hence the tolerance.
  ostrel::SetMidiTempoAtTick(empty.get(), 0, 90);
  ASSERT_EQ(empty->track_count, 1);
  EXPECT_NEAR(ostrel::GetMidiTempo(empty.event(0, 0)), 90.0, 1e-4);  // 666,667 µs
}

TEST(MidiTempoMapTest, TimeAndKeySignatureEvents) {
  ostrel::MIDI_EVENT event{};
  struct Case {
    int numerator, denominator;
    std::uint8_t bytes[4];
    int read_denominator;
  };
  // Denominators that are not powers of two go up to the next one: 6 is stored as exponent 3 and
  // reads back as 8, and 3 reads back as 4.
  const Case cases[] = {{6, 8, {6, 3, 24, 8}, 8},
                        {7, 6, {7, 3, 24, 8}, 8},
                        {4, 4, {4, 2, 24, 8}, 4},
                        {3, 1, {3, 0, 24, 8}, 1},
                        {5, 3, {5, 2, 24, 8}, 4}};
  for (const Case& c : cases) {
    ostrel::SetMidiTimeSignature(&event, c.numerator, c.denominator);
    ASSERT_TRUE(ostrel::IsMidiTimeSignatureEvent(&event));
    EXPECT_EQ(0, std::memcmp(event.data, c.bytes, 4));
    int numerator = 0, denominator = 0;
    ASSERT_TRUE(ostrel::GetMidiTimeSignature(&event, &numerator, &denominator));
    EXPECT_EQ(numerator, c.numerator);
    EXPECT_EQ(denominator, c.read_denominator);
  }
  int clocks = 0;
  // Outs that the caller does not need may be null.
  EXPECT_TRUE(ostrel::GetMidiTimeSignatureBytes(&event, nullptr, nullptr, &clocks, nullptr));
  EXPECT_EQ(clocks, 24);
  ostrel::SetMidiTimeSignatureBytes(&event, 2, 33, 12, 8);  // exponent taken modulo 32
  int numerator = 0, denominator = 0;
  ASSERT_TRUE(ostrel::GetMidiTimeSignature(&event, &numerator, &denominator));
  // 33 modulo 32 is 1, and 2 to the power of 1 is 2.
  EXPECT_EQ(denominator, 2);

  ostrel::SetMidiKeySignature(&event, -3, true);
  EXPECT_TRUE(ostrel::IsMidiKeySignatureEvent(&event));
  EXPECT_FALSE(ostrel::IsMidiTimeSignatureEvent(&event));
  int sharps = 0;
  std::int8_t minor = 0;
  ASSERT_TRUE(ostrel::GetMidiKeySignature(&event, &sharps, &minor));
  // The count of sharps comes back as the raw byte, so -3 flats read as 253 until the caller casts
  // to a signed byte.
  EXPECT_EQ(sharps, 253);
  EXPECT_EQ(static_cast<std::int8_t>(sharps), -3);
  EXPECT_EQ(minor, 1);

  // Getters on another kind of event leave the outs as they were.
  numerator = denominator = -7;
  EXPECT_FALSE(ostrel::GetMidiTimeSignature(&event, &numerator, &denominator));
  EXPECT_EQ(numerator, -7);
  // Reusing the event turns it into a tempo event, so the key signature getter has to refuse it.
  ostrel::SetMidiTempo(&event, 100);
  sharps = -7;
  EXPECT_FALSE(ostrel::GetMidiKeySignature(&event, &sharps, &minor));
  EXPECT_EQ(sharps, -7);
  ostrel::FreeMidiEventData(&event);
}

}  // namespace
