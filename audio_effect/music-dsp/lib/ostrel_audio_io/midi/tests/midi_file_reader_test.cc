/*
 * Feeds hand-built MIDI bytes to the reader and checks the resulting events, or the refusal and
 * its logged message. Most tests construct a Stream from bytes, which parses them at once, and
 * then look at tracks and events by index. Tests of log output create a LogCapture before parsing,
 * because the lines are written during the parse. Refused inputs are table-driven, while the
 * damage test uses exact-size heap copies so that a sanitizer can catch a read past the end. The
 * last tests read through files: whole songs by path, and single variable-length numbers from a
 * temporary file.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/midi_file_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"

namespace {

using midi_test::Be;
using midi_test::Bytes;
using midi_test::Cat;
using midi_test::Header;
using midi_test::kEndOfTrack;
using midi_test::LogCapture;
using midi_test::Smf;
using midi_test::Stream;
using midi_test::Track;

constexpr int kError = OSTREL_LOG_ERROR;
constexpr int kWarning = OSTREL_LOG_WARNING;

TEST(MidiFileReaderTest, MinimalFormat0File) {
  // Spelled out by hand instead of through Smf(), so this case does not depend on the helpers. The
  // last two header bytes, 01 E0, give the time base 480.
  const Bytes bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                       'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
  Stream stream(bytes);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->format, 0);
  EXPECT_EQ(stream->time_base, 480);
  ASSERT_EQ(stream->track_count, 1);
  ASSERT_EQ(stream.track(0)->event_count, 1);
  const ostrel::MIDI_EVENT* end = stream.event(0, 0);
  EXPECT_EQ(end->status, 0xFF);
  EXPECT_EQ(end->data1, 0x2F);
  EXPECT_EQ(end->length, 0u);
  // An event without a payload has a null data pointer, so code using it must look at length
  // first.
  EXPECT_EQ(end->data, nullptr);
}

TEST(MidiFileReaderTest, Format1TracksKeepFileOrder) {
  Stream stream(Smf(1, 96,
                    {Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEndOfTrack}),
                     Cat({{0x00, 0x90, 0x3C, 0x64}, kEndOfTrack}),
                     Cat({{0x00, 0x91, 0x40, 0x50}, kEndOfTrack})}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->format, 1);
  ASSERT_EQ(stream->track_count, 3);
  EXPECT_EQ(stream.event(0, 0)->data1, 0x51);
  EXPECT_EQ(stream.event(1, 0)->status, 0x90);
  EXPECT_EQ(stream.event(2, 0)->status, 0x91);
  ASSERT_EQ(stream.event(0, 0)->length, 3u);
  // The payload starts after the length byte: of FF 51 03 07 A1 20, data holds just 07 A1 20.
  EXPECT_EQ(0, std::memcmp(stream.event(0, 0)->data, "\x07\xA1\x20", 3));
}

TEST(MidiFileReaderTest, ChannelMessagesAndRunningStatus) {
  // Running status carries over a meta and a system-exclusive event; program
  // change and channel pressure take one data byte.
  const Bytes events = {0x00, 0x90, 0x3C, 0x64,                    // note-on
                        0x00, 0x3E, 0x64,                          // running status
                        0x00, 0xFF, 0x01, 0x02, 'h', 'i',          // text
                        0x10, 0x40, 0x00,                          // running status again
                        0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7,        // system exclusive
                        0x00, 0x41, 0x00,                          // and again
                        0x00, 0xC2, 0x05,                          // program change
                        0x00, 0x07,                                // running program change
                        0x00, 0xD3, 0x33,                          // channel pressure
                        0x00, 0xE0, 0x00, 0x40,                    // pitch bend
                        0x00, 0xFF, 0x2F, 0x00};
  Stream stream(Smf(0, 480, {events}));
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream.track(0)->event_count, 11);
  struct Expected {
    int status, data1, data2;
    unsigned length;
  };
  // For channel messages, length counts the status byte even when running status left it out of
  // the file: 3E 64 is two bytes on disk but has length 3. For meta and system-exclusive events,
  // length is the payload size, so F0 03 7E 01 F7 gives 3, with the closing F7 included.
  const Expected expected[] = {{0x90, 0x3C, 0x64, 3}, {0x90, 0x3E, 0x64, 3}, {0xFF, 0x01, 0, 2},
                               {0x90, 0x40, 0x00, 3}, {0xF0, 0, 0, 3},       {0x90, 0x41, 0, 3},
                               {0xC2, 0x05, 0, 2},    {0xC2, 0x07, 0, 2},    {0xD3, 0x33, 0, 2},
                               {0xE0, 0x00, 0x40, 3}, {0xFF, 0x2F, 0, 0}};
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    const ostrel::MIDI_EVENT* event = stream.event(0, i);
    EXPECT_EQ(event->status, expected[i].status);
    EXPECT_EQ(event->data1, expected[i].data1);
    // The table holds a placeholder 0 in data2 for meta and system-exclusive events, so the field
    // is compared for channel messages alone.
    if (event->status < 0xF0) {
      EXPECT_EQ(event->data2, expected[i].data2);
    }
    EXPECT_EQ(event->length, expected[i].length);
  }
  EXPECT_EQ(stream.event(0, 3)->delta_time, 0x10u);
  EXPECT_EQ(0, std::memcmp(stream.event(0, 4)->data, "\x7E\x01\xF7", 3));
}

TEST(MidiFileReaderTest, DataByteBeforeAnyChannelMessageReadsAsMetaType) {
  // With no earlier status to repeat, 05 is taken as a meta type, 01 as its length and 'x' as its
  // payload, as if FF had stood before them.
  Stream stream(Smf(0, 480, {Cat({{0x00, 0x05, 0x01, 'x'}, kEndOfTrack})}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.event(0, 0)->status, 0xFF);
  EXPECT_EQ(stream.event(0, 0)->data1, 0x05);
  EXPECT_EQ(stream.event(0, 0)->length, 1u);
}

TEST(MidiFileReaderTest, FiveByteDeltaKeepsLow32Bits) {
  // Five groups of seven one-bits make 35 bits. The top three are shifted out and 0xFFFFFFFF
  // remains.
  Stream stream(Smf(0, 480, {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.event(0, 0)->delta_time, 0xFFFFFFFFu);
}

TEST(MidiFileReaderTest, NoTracksAndTrailingBytes) {
  {
    // A header announcing zero tracks is accepted and gives an empty stream, not null.
    Stream stream(Header(1, 0, 96));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->track_count, 0);
    EXPECT_EQ(stream->format, 1);
  }
  LogCapture log;
  Bytes bytes = Smf(0, 96, {kEndOfTrack});
  // Four stray bytes after the last track cost a warning and the file still loads. If those four
  // bytes spell MTrk, the file is refused, as the TrailingTrack case shows.
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  Stream stream(bytes);
  EXPECT_TRUE(stream);
  EXPECT_TRUE(log.Has(kWarning, "Exatra bytes after all tracks!")) << log.All();
}

struct Malformed {
  const char* name;
  Bytes bytes;
  std::vector<std::string> messages;  // error lines expected, in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure instead of dumping the struct.
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

// A nonzero length_offset makes the declared track length disagree with the bytes present.
// OneTrack({0x81}, 4) declares 5 bytes but supplies 1, so the parse hits the end of the file
// inside the track. With -1 the declared length ends one byte before the events do.
Bytes OneTrack(const Bytes& events, int length_offset = 0) {
  return Cat({Header(0, 1, 480), Track(events, length_offset)});
}

class MidiFileReaderMalformedTest : public ::testing::TestWithParam<Malformed> {};

// The error lines must match the list exactly, in number and order, so an additional error fails
// the case too. Lines of other levels are skipped here and appear just in the failure output. An
// empty list means the file is refused without any error line.
TEST_P(MidiFileReaderMalformedTest, IsRefusedWithItsMessage) {
  const Malformed& c = GetParam();
  // Must exist before the Stream below, whose constructor does the parsing and logging.
  LogCapture log;
  Stream stream(c.bytes);
  EXPECT_FALSE(stream);
  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    if (line.first == kError) errors.push_back(line.second);
  }
  EXPECT_EQ(errors, c.messages) << log.All();
}

// The chunk name and the length 6. Cases append the format, track count and time base themselves,
// so that one field can be wrong or cut off.
const Bytes kHeaderStart = {'M', 'T', 'h', 'd', 0, 0, 0, 6};

// Cases follow the order of parsing: header fields, track header, delta times, then events.
// Numbers in the messages are decoded values: the length 87 68 is 7 * 128 + 104 = 1000, and the
// note value C8 is 200. In MetaLengthRunsOffTheEnd the RAW line shows the ten bytes up to the end
// of the file, including 00 00 00 08, the four real bytes plus the offset of 4. Its Text line
// stops after "rk" because a zero byte follows. The names become test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileReaderMalformedTest,
    ::testing::Values(
        Malformed{"Empty", {}, {"null midi data"}},
        Malformed{"NotMThd", {'R', 'I', 'F', 'F', 0, 0}, {"Not a Standard MIDI File (MThd), get:"}},
        Malformed{"EncryptedVariant",
                  {'Q', 'Z', 'M', 'E', 1, 2, 3, 4},
                  {"Not a Standard MIDI File (MThd), get:",
                   "Encrypted MIDI file (QZME) is not supported"}},
        Malformed{"HeaderLength7",
                  {'M', 'T', 'h', 'd', 0, 0, 0, 7, 0, 0, 0, 1, 0, 96},
                  {"Not a Standard MIDI File (6), get:"}},
        Malformed{"FormatHighByte", Cat({kHeaderStart, {1, 0, 0, 1, 0, 96}}),
                  {"Not a Standard MIDI File (0), get:"}},
        Malformed{"Format2", Cat({kHeaderStart, {0, 2, 0, 1, 0, 96}}),
                  {"Not a Standard MIDI File (0 or 1), get:"}},
        Malformed{"ShortTrackCount", Cat({kHeaderStart, {0, 1, 0}}),
                  {"Incomplete TrackCount (12 bytes), get:"}},
        Malformed{"Format0TwoTracks", Cat({kHeaderStart, {0, 0, 0, 2, 0, 96}}),
                  {"MIDI0 cannot have more than 1 track, TrackCount=2"}},
        Malformed{"ShortTimeBase", Cat({kHeaderStart, {0, 1, 0, 1, 0}}),
                  {"Incomplete TimeBase (14 bytes), get:"}},
        Malformed{"TimeBase0", Cat({kHeaderStart, {0, 1, 0, 1, 0, 0}}), {"TimeBase=0!"}},
        Malformed{"NoMTrk",
                  Cat({Header(0, 1, 480), {'M', 'T', 'r', 'X', 0, 0, 0, 0}}),
                  {"Cannot find MIDI Track #0 of 1, expecting MTrk", "Text:\nMTrX",
                   "RAW: 4D 54 72 58"}},
        Malformed{"MissingSecondTrack", Cat({Header(1, 2, 480), Track(kEndOfTrack)}),
                  {"Cannot find MIDI Track #1 of 2, expecting MTrk", "Reach EOF"}},
        Malformed{"ShortTrackLength", Cat({Header(0, 1, 480), {'M', 'T', 'r', 'k', 0, 0}}),
                  {"Cannot read MIDI Track Numbers, maybe EOF"}},
        Malformed{"SixByteDelta",
                  OneTrack({0x81, 0x82, 0x83, 0x84, 0x85, 0x06, 0xFF, 0x2F, 0x00}),
                  {"Invalid Delta Time", "Text:\n\x81\x82\x83\x84\x85",
                   "RAW: 81 82 83 84 85"}},
        Malformed{"DeltaRunsOffTheEnd", OneTrack({0x81}, 4),
                  {"Invalid Delta Time", "Text:\n\x81", "RAW: 81"}},
        Malformed{"NoStatusByte", OneTrack({0x00}, 4), {"Reach EOF while reading Event Type"}},
        Malformed{"NoMetaType", OneTrack({0x00, 0xFF}, 4),
                  {"Reach EOF while reading META Type"}},
        Malformed{"MetaLengthRunsOffTheEnd", OneTrack({0x00, 0xFF, 0x01, 0x80}, 4),
                  {"Invalid Event Length", "Text:\nrk", "RAW: 72 6B 00 00 00 08 00 FF 01 80"}},
        Malformed{"MetaLongerThanTheFile", OneTrack({0x00, 0xFF, 0x01, 0x87, 0x68, 'a'}),
                  {"Reach EOF while reading 1000(0x3E8) bytes of Event"}},
        Malformed{"HugeSysExLength", OneTrack({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7}),
                  {"Reach EOF while reading 268435455(0xFFFFFFF) bytes of Event"}},
        Malformed{"ProgramChangeStatusAsData", OneTrack({0x00, 0xC0, 0x90, 0x00}),
                  {"Got Unexpected value while reading ProgramChange: 144"}},
        Malformed{"ChannelPressureAtEnd", OneTrack({0x00, 0xD0}, 4),
                  {"Got Unexpected value while reading AfterTouch: -1"}},
        Malformed{"NoteValue1", OneTrack({0x00, 0x90, 0xC8, 0x40}),
                  {"Got Unexpected value1 while reading 9: 200"}},
        Malformed{"NoteValue2", OneTrack({0x00, 0x90, 0x3C, 0x80}),
                  {"Got Unexpected value2 while reading 9: 128"}},
        Malformed{"TrackLengthOneShort", OneTrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, -1),
                  {}},
        Malformed{"TrailingTrack", Cat({Smf(0, 480, {kEndOfTrack}), {'M', 'T', 'r', 'k'}}),
                  {"More than 1 tracks!"}}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(MidiFileReaderTest, NullDataWithSize) {
  // A null pointer is refused even when the span claims 100 bytes, with the same message an empty
  // byte vector gets.
  LogCapture log;
  EXPECT_EQ(ostrel::parse_midi_buffer(kivocore::span<const std::uint8_t>(nullptr, 100)), nullptr);
  EXPECT_TRUE(log.Has(kError, "null midi data"));
}

// A valid file with every kind of event, cut short at every length and with
// every byte replaced by a handful of values: the reader must answer each
// without reading out of bounds (the sanitizers watch) and a cut file is never
// accepted.
TEST(MidiFileReaderTest, CutAndDamagedFilesNeverReadOutOfBounds) {
  // The second track uses running status after a two-byte delta (83 60 is 3 * 128 + 96 = 480), so
  // cuts and replacements also land inside those.
  const Bytes valid = Smf(1, 480,
                          {Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                                {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                                {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7},
                                kEndOfTrack}),
                           Cat({{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0x00, 0xC0, 0x05},
                                {0x00, 0xD0, 0x10, 0x00, 0xE0, 0x00, 0x40},
                                kEndOfTrack})});
  LogCapture log;
  {
    // Proves that the uncut file is accepted. Without this, the null results below could come from
    // a mistake in the test data.
    Stream whole(valid);
    ASSERT_TRUE(whole);
  }
  for (std::size_t size = 0; size < valid.size(); ++size) {
    const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
    // An exact copy keeps ASan's redzone right after the last byte.
    auto* exact = new std::uint8_t[size == 0 ? 1 : size];
    // For size 0 one byte is allocated but the span stays empty, so the reader gets a non-null
    // pointer with no bytes. The copy is skipped because data() of an empty vector may be null.
    if (size > 0) std::memcpy(exact, cut.data(), size);
    EXPECT_EQ(ostrel::parse_midi_buffer(kivocore::span<const std::uint8_t>(exact, size)), nullptr)
        << size;
    delete[] exact;
  }
  // 7F and 80 lie on either side of the line between data and status bytes, and also switch the
  // continuation bit of a variable-length number.
  const std::uint8_t replacements[] = {0x00, 0x01, 0x7F, 0x80, 0xF0, 0xF7, 0xFF};
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (std::uint8_t value : replacements) {
      Bytes damaged = valid;
      damaged[at] = value;
      auto* exact = new std::uint8_t[damaged.size()];
      std::memcpy(exact, damaged.data(), damaged.size());
      // Some replacements leave a file that still parses, for instance 00 written over 00, so the
      // result has to be freed. Nothing is asserted about it: this loop fails through a crash or a
      // sanitizer report.
      ostrel::FreeMidiStream(
          ostrel::parse_midi_buffer(kivocore::span<const std::uint8_t>(exact, damaged.size())));
      delete[] exact;
    }
  }
}

TEST(MidiFileReaderTest, ReadsFilesFromDisk) {
  LogCapture log;
  const std::string missing = midi_test::ScratchPath("missing.mid");
  // Clears a leftover from an earlier run, since the test needs the path not to exist.
  std::remove(missing.c_str());
  EXPECT_EQ(ostrel::read_midi_file(missing.c_str()), nullptr);
  EXPECT_TRUE(log.Has(kError, "Cannot open MIDI file: " + missing)) << log.All();

  // On Linux fopen can succeed on a directory in read mode, so this is a separate case from the
  // missing file. Both must give the same message.
  EXPECT_EQ(ostrel::read_midi_file(KIVO_TEST_DATA_DIR), nullptr);
  EXPECT_TRUE(log.Has(kError, std::string("Cannot open MIDI file: ") + KIVO_TEST_DATA_DIR));

  const std::string empty = midi_test::ScratchPath("empty.mid");
  // An empty file on disk is reported as lacking MThd, unlike an empty byte vector, which is
  // reported as null data.
  midi_test::WriteFile(empty, {});
  EXPECT_EQ(ostrel::read_midi_file(empty.c_str()), nullptr);
  EXPECT_TRUE(log.Has(kError, "Not a Standard MIDI File (MThd), get:")) << log.All();

  const std::string path = midi_test::ScratchPath("one_note.mid");
  midi_test::WriteFile(path, Smf(0, 96, {Cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00},
                                              kEndOfTrack})}));
  Stream stream(ostrel::read_midi_file(path.c_str()));
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream.track(0)->event_count, 3);
  EXPECT_EQ(stream.event(0, 1)->delta_time, 0x60u);
}

TEST(MidiFileReaderTest, ReadVarLenFromFile) {
  struct Case {
    Bytes bytes;
    bool ok;
    std::uint32_t value;
  };
  // The first four values sit at the ends of the encoding lengths. 8F FF FF FF 7F is 15 << 28 plus
  // 0x0FFFFFFF, the largest 32-bit value. A sixth byte is refused, and so is input that ends after
  // a continuation byte or before the first byte.
  const Case cases[] = {{{0x00}, true, 0},
                        {{0x7F}, true, 127},
                        {{0x81, 0x00}, true, 128},
                        {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF},
                        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF},
                        {{0x81, 0x81, 0x81, 0x81, 0x81, 0x00}, false, 0},
                        {{0x81}, false, 0},
                        {{}, false, 0}};
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    // C requires repositioning between writing and reading on the same stream, and the read has to
    // start at the first byte.
    std::rewind(file);
    // No case expects 12345, so a read that reports success without storing a value is caught.
    std::uint32_t value = 12345;
    EXPECT_EQ(ostrel::ReadMidiVarLen(file, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
    std::fclose(file);
  }
}

}  // namespace
