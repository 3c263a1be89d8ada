/*
 * Writes streams to a scratch file and compares the bytes, or the events parsed from them, with
 * what is expected. Most tests go through WriteAndRead, and RoundTrip puts a parse in front of it,
 * so those results rest on the reader as well as the writer. Byte equality is demanded where the
 * input already has the writer's compact form. Where it has not, the expected bytes are spelled
 * out or the two streams are compared event by event.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Be;
using midi_test::Bytes;
using midi_test::Cat;
using midi_test::kEndOfTrack;
using midi_test::Smf;
using midi_test::Stream;

// A format of -1 keeps the stream's own format. The scratch path is the same for each call, so the
// old file is removed first. Otherwise a failed write could hand back the bytes of an earlier one.
Bytes WriteAndRead(const ostrel::MIDI_STREAM* stream, std::int8_t format, bool* ok) {
  const std::string path = midi_test::ScratchPath("written.mid");
  std::remove(path.c_str());
  *ok = ostrel::WriteMidiFile(stream, path.c_str(), format);
  return midi_test::ReadFile(path);
}

Bytes RoundTrip(const Bytes& bytes) {
  Stream stream(bytes);
  // GoogleTest's ASSERT macros need a void function, so the failure is recorded here and the early
  // return keeps a null stream from being written.
  EXPECT_TRUE(stream);
  if (!stream) return {};
  bool ok = false;
  Bytes written = WriteAndRead(stream.get(), -1, &ok);
  EXPECT_TRUE(ok);
  return written;
}

// Same tracks, events, payloads and header fields.
void ExpectSameStream(const ostrel::MIDI_STREAM* a, const ostrel::MIDI_STREAM* b) {
  // The counts are asserted, not just expected, because they bound the indexing into both streams
  // below. A fatal failure leaves this helper but not the test that called it.
  ASSERT_EQ(a->format, b->format);
  ASSERT_EQ(a->time_base, b->time_base);
  ASSERT_EQ(a->track_count, b->track_count);
  for (int t = 0; t < a->track_count; ++t) {
    ASSERT_EQ(a->tracks[t].event_count, b->tracks[t].event_count) << "track " << t;
    for (int i = 0; i < a->tracks[t].event_count; ++i) {
      const ostrel::MIDI_EVENT& x = a->tracks[t].events[i];
      const ostrel::MIDI_EVENT& y = b->tracks[t].events[i];
      SCOPED_TRACE(::testing::Message() << "track " << t << " event " << i);
      EXPECT_EQ(x.delta_time, y.delta_time);
      EXPECT_EQ(x.status, y.status);
      EXPECT_EQ(x.data1, y.data1);
      EXPECT_EQ(x.length, y.length);
      // Channel messages keep their second value in data2, while meta and system-exclusive events
      // keep their content behind data, which is skipped at length 0.
      if (x.status < 0xF0) {
        EXPECT_EQ(x.data2, y.data2);
      } else if (x.length > 0) {
        EXPECT_EQ(0, std::memcmp(x.data, y.data, x.length));
      }
    }
  }
}

TEST(MidiFileWriterTest, VariableLengthQuantities) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // Each pair around a boundary shows where another byte is needed: 127 fits in seven bits and 128
  // becomes 81 00. For 0xFFFFFFFF the leading group holds the top four bits, 0x0F, plus the
  // continuation bit, giving 8F.
  const Case cases[] = {{0, {0x00}},
                        {127, {0x7F}},
                        {128, {0x81, 0x00}},
                        {0x3FFF, {0xFF, 0x7F}},
                        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
                        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ostrel::WriteMidiVarLen(file, c.value);
    std::rewind(file);
    // Eight bytes exceed the longest encoding of five, so surplus output would show up in the
    // comparison.
    Bytes read(8);
    read.resize(std::fread(read.data(), 1, read.size(), file));
    EXPECT_EQ(read, c.bytes) << c.value;
    std::rewind(file);
    std::uint32_t back = 0;
    EXPECT_TRUE(ostrel::ReadMidiVarLen(file, &back));
    EXPECT_EQ(back, c.value);
    std::fclose(file);
  }
}

TEST(MidiFileWriterTest, RunningStatusAndEndOfTrack) {
  Stream stream(ostrel::CreateMidiStream());
  stream->time_base = 96;
  ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
  ostrel::SetMidiNoteOn(ostrel::AddMidiEvent(track), 0, 0x3C, 0x64);
  ostrel::MIDI_EVENT* release = ostrel::AddMidiEvent(track);
  // A note-on with velocity 0 ends the note while keeping status 0x90, which lets the writer drop
  // the second status byte.
  ostrel::SetMidiNoteOn(release, 0, 0x3C, 0x00);
  release->delta_time = 60;
  bool ok = false;
  // The track is 11 bytes: four for the first note, three for the second (delta 3C, key 3C,
  // velocity 00) and four for the appended end-of-track.
  EXPECT_EQ(WriteAndRead(stream.get(), -1, &ok),
            Cat({midi_test::Header(0, 1, 96), {'M', 'T', 'r', 'k'}, Be(11, 4),
                 {0x00, 0x90, 0x3C, 0x64, 0x3C, 0x3C, 0x00}, kEndOfTrack}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(track->event_count, 2);  // the written end-of-track is not added to the stream
}

TEST(MidiFileWriterTest, EventKindsAsWritten) {
  // A meta event cancels running status; a program change is two bytes; an
  // end-of-track in the middle suppresses the appended one.
  const Bytes events = {0x00, 0x90, 0x3C, 0x64,        //
                        0x00, 0xFF, 0x06, 0x01, 'm',   // marker
                        0x00, 0x90, 0x3E, 0x64,        // status written again
                        0x00, 0xC0, 0x05,              //
                        0x00, 0xFF, 0x2F, 0x00,        // end-of-track
                        0x10, 0xF0, 0x02, 0x7E, 0xF7,  // after it, kept
                        0x00, 0x80, 0x3C, 0x00};
  const Bytes file = Smf(0, 480, {events});
  EXPECT_EQ(RoundTrip(file), file);

  Stream stream(ostrel::CreateMidiStream());
  ostrel::MIDI_TRACK* track = ostrel::AddMidiTrack(stream.get());
  // A program change carries one data byte, so the 99 must not reach the file.
  ostrel::SetMidiChannelEvent(ostrel::AddMidiEvent(track), 2, 0xC, 7, 99);
  bool ok = false;
  // This test sets no time base, so the 120 is what a new stream starts with.
  EXPECT_EQ(WriteAndRead(stream.get(), -1, &ok),
            Smf(0, 120, {Cat({{0x00, 0xC2, 0x07}, kEndOfTrack})}));
}

TEST(MidiFileWriterTest, GeneratedFilesRoundTripByteExact) {
  // The file comes back unchanged because it is already compact: the status is omitted wherever it
  // repeats, and deltas use the shortest form. The deltas run from one to five bytes, with 81 80
  // 80 00 equal to 1 << 21, or 2097152.
  const Bytes format0 =
      Smf(0, 480,
          {Cat({{0x00, 0xFF, 0x03, 0x04, 'T', 'e', 's', 't'},
                {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08},
                {0x00, 0xB0, 0x07, 0x64, 0x00, 0x0A, 0x40, 0x00, 0xC0, 0x05},
                {0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x50, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x40,
                 0x00},
                {0x81, 0x80, 0x80, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xD0, 0x10},
                {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                {0x00, 0x91, 0x30, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x30, 0x00},
                kEndOfTrack})});
  EXPECT_EQ(RoundTrip(format0), format0);
  const Bytes format1 =
      Smf(1, 96,
          {Cat({{0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0}, kEndOfTrack}),
           Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00}, kEndOfTrack}),
           Cat({{0x30, 0x99, 0x24, 0x7F, 0x10, 0x24, 0x00, 0x00, 0xFF, 0x05, 0x02, 'l', 'a'},
                kEndOfTrack})});
  EXPECT_EQ(RoundTrip(format1), format1);
}

TEST(MidiFileWriterTest, FilesOfOtherToolsRoundTrip) {
  // abc2midi alternates note-on and note-off statuses, so its files need no
  // running status and come back byte for byte.
  const Bytes abc = midi_test::ReadFile(midi_test::FixturePath("abc2midi_two_voices.mid"));
  // Pins the fixture, so a missing or exchanged file is noticed before the round trip.
  ASSERT_EQ(abc.size(), 323u);
  EXPECT_EQ(RoundTrip(abc), abc);

  // smfsh writes every status byte; the same events come back with running
  // status where a status repeats.
  const Bytes smf = midi_test::ReadFile(midi_test::FixturePath("smfsh_running_status.mid"));
  // The track shrinks to 0x1B, 27 bytes: 9 for the text, 7 for two note-ons, 7 for two note-offs
  // and 4 for the end-of-track. The second event of each pair goes without its status.
  const Bytes expected =
      Cat({midi_test::Header(0, 1, 96), {'M', 'T', 'r', 'k'}, Be(0x1B, 4),
           {0x00, 0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3E,
            0x64, 0x60, 0x80, 0x3C, 0x00, 0x60, 0x3E, 0x00},
           kEndOfTrack});
  EXPECT_EQ(RoundTrip(smf), expected);

  // These files may change in bytes, so it is the events before and after that must agree.
  for (const char* name : {"smfsh_running_status.mid", "smfsh_two_tracks.mid"}) {
    SCOPED_TRACE(name);
    const Bytes original = midi_test::ReadFile(midi_test::FixturePath(name));
    Stream before(original);
    Stream after(RoundTrip(original));
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    ExpectSameStream(before.get(), after.get());
  }
}

TEST(MidiFileWriterTest, WritesInAnotherFormat) {
  // A format-0 stream with a tempo and notes on channels 0 and 9, written as
  // format 1: conductor, channel 0 and channel 9, each with its end-of-track.
  Stream stream(Smf(0, 96,
                    {Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                          {0x00, 0x90, 0x3C, 0x64, 0x00, 0x99, 0x24, 0x64},
                          {0x60, 0x80, 0x3C, 0x00, 0x00, 0x89, 0x24, 0x00},
                          kEndOfTrack})}));
  ASSERT_TRUE(stream);
  bool ok = false;
  Stream written(WriteAndRead(stream.get(), 1, &ok));
  EXPECT_TRUE(ok);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->format, 1);
  ASSERT_EQ(written->track_count, 3);
  EXPECT_EQ(written.event(0, 0)->data1, 0x51);
  EXPECT_EQ(written.event(1, 0)->status, 0x90);
  EXPECT_EQ(written.event(2, 0)->status, 0x99);
  // In the source this note-off has delta 0, directly after the channel 0 note-off at 0x60. In a
  // track of its own it must carry the whole gap.
  EXPECT_EQ(written.event(2, 1)->delta_time, 0x60u);
  for (int t = 0; t < 3; ++t) {
    const ostrel::MIDI_TRACK* track = written.track(t);
    EXPECT_TRUE(ostrel::IsMidiEndOfTrackEvent(&track->events[track->event_count - 1])) << t;
  }
  // The source is left in its own format.
  EXPECT_EQ(stream->format, 0);
  EXPECT_EQ(stream->track_count, 1);
}

TEST(MidiFileWriterTest, RefusesWhatItCannotWrite) {
  Stream stream(Smf(0, 96, {kEndOfTrack}));
  const std::string path = midi_test::ScratchPath("refused.mid");
  std::remove(path.c_str());
  // An unsupported format must be refused without creating the file.
  EXPECT_FALSE(ostrel::WriteMidiFile(stream.get(), path.c_str(), 2));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(ostrel::WriteMidiFile(stream.get(), KIVO_TEST_DATA_DIR "/no/such/dir/x.mid", -1));

  // A zeroed event has no status byte to write.
  ostrel::AddMidiEvent(stream.track(0));
  // The writer must return false and leave no partial file behind, although the stream also holds
  // a valid end-of-track.
  EXPECT_FALSE(ostrel::WriteMidiFile(stream.get(), path.c_str(), -1));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
