/*
 * Checks MIDI loading and saving from both ends. Load tests assemble files byte by byte and
 * compare the decoded events and info. Save tests write a small two-track fixture, inspect the raw
 * bytes and the parsed stream, then load it back. The interop tests pass files to and from
 * external tools, so an error made the same way in reading and writing would still show; they are
 * skipped where the tool is absent.
 */
#include "music_dsp/file/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace MidiFile {
namespace {

using midi_test::Bytes;
using midi_test::Cat;
using midi_test::kEndOfTrack;
using midi_test::Smf;
using midi_test::Vlq;

// The URI given here reappears in the error text that the unreadable-bytes test expects.
MidiFileData load(const Bytes& bytes) {
  return loadMidiFromResource(InMemoryResource(bytes, "file://test.mid"));
}

// The payload is microseconds per quarter note in three big-endian bytes: 500000 gives 60000000 /
// 500000 = 120 beats per minute.
Bytes tempoEvent(std::uint32_t delta, std::uint32_t micros) {
  return Cat({Vlq(delta), {0xFF, 0x51, 0x03}, midi_test::Be(micros, 3)});
}

Bytes readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(MidiFileLoad, FormatOneGivesOneBufferPerTrackInBeats) {
  // The meter's second byte is a power of two, so 3 and 3 mean 3/8.
  const Bytes conductor =
      Cat({tempoEvent(0, 500000), {0x00, 0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08}, kEndOfTrack});
  // With 96 ticks per beat, the delta 0x30 is 48 ticks, or half a beat.
  const Bytes notes = Cat({{0x30, 0x90, 60, 100},        // tick 48
                           {0x00, 0xA0, 60, 20},         // key pressure: skipped
                           {0x00, 0xF0, 0x02, 0x7E, 0xF7},  // system exclusive: skipped
                           {0x30, 0x90, 60, 0},          // tick 96, silent note on
                           {0x00, 0xC1, 7},              // program change
                           {0x00, 0xD1, 90},             // channel pressure
                           {0x00, 0xB1, 64, 127},
                           {0x00, 0xE1, 0x00, 0x40},
                           {0x00, 0xFF, 0x06, 0x01, 'm'},
                          kEndOfTrack});
  const Bytes other = Cat({{0x60, 0x92, 64, 90}, kEndOfTrack});
  const MidiFileData data = load(Smf(1, 96, {conductor, notes, other}));
  ASSERT_EQ(data.tracks.size(), 3u);
  EXPECT_TRUE(data.tracks[0].empty());
  // Only channel messages remain, with the channel split from the status. The note on with
  // velocity 0 arrives as a note off (0x80), and everything after it shares beat 1.0 because the
  // deltas are zero.
  const std::vector<Core::MidiEvent> expected = {
      {0.5, 0x90, 0, 60, 100}, {1.0, 0x80, 0, 60, 0},   {1.0, 0xC0, 1, 7, 0},
      {1.0, 0xD0, 1, 90, 0},   {1.0, 0xB0, 1, 64, 127}, {1.0, 0xE0, 1, 0, 0x40},
  };
  EXPECT_EQ(std::vector<Core::MidiEvent>(data.tracks[1].begin(), data.tracks[1].end()), expected);
  ASSERT_EQ(data.tracks[2].size(), 1u);
  EXPECT_EQ(data.tracks[2].at(0), (Core::MidiEvent{1.0, 0x90, 2, 64, 90}));
  EXPECT_EQ(data.info.tempo, 120.0);
  EXPECT_EQ(data.info.timeSignature, Core::TimeSignature(3, 8));
  EXPECT_FALSE(data.info.key.has_value());
}

TEST(MidiFileLoad, InfoComesFromTheFirstEventOfEachKind) {
  struct Case {
    std::uint8_t sf;
    std::uint8_t minor;
    MusicalKey key;
  };
  // 0xFD is -3 as a signed byte: three flats in minor is C minor, pitch class 0. Two sharps in
  // major is D, pitch class 2.
  for (const Case c : {Case{0xFD, 1, {0, false}}, Case{0x02, 0, {2, true}}}) {
    // The second tempo and the second key signature are decoys that must not replace the first
    // ones.
    const Bytes track = Cat({tempoEvent(0, 500000), tempoEvent(10, 400000),
                             {0x00, 0xFF, 0x59, 0x02, c.sf, c.minor},
                             {0x00, 0xFF, 0x59, 0x02, 0x01, 0x00},
                             kEndOfTrack});
    const MidiFileData data = load(Smf(0, 480, {track}));
    EXPECT_EQ(data.info.tempo, 120.0);
    EXPECT_EQ(data.info.key, c.key);
    EXPECT_FALSE(data.info.timeSignature.has_value());
  }
}

TEST(MidiFileLoad, NoTrackAndNoMetaGiveEmptyResults) {
  // A header without any track is still a readable file, so this must return empty data and not
  // throw.
  const MidiFileData none = load(Smf(1, 480, {}));
  EXPECT_TRUE(none.tracks.empty());
  EXPECT_FALSE(none.info.tempo || none.info.timeSignature || none.info.key);
  const MidiFileData plain = load(Smf(0, 480, {Cat({{0x00, 0x90, 60, 1}, kEndOfTrack})}));
  EXPECT_FALSE(plain.info.tempo.has_value());
}

TEST(MidiFileLoad, UnreadableBytesAndMissingFilesThrow) {
  try {
    // The header stops inside its length field, so parsing fails and the exception has to name the
    // resource.
    load(Bytes{'M', 'T', 'h', 'd', 0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't load midi from resource with uri file://test.mid");
  }
  EXPECT_THROW(loadMidiFromFile(kivo_test::ScratchFile("none.mid")), MissingResourceException);
}

MidiFileData twoTrackData() {
  MidiFileData data;
  // The time 1.999 falls between two ticks on purpose, so that the save test can tell truncation
  // from rounding.
  data.tracks.emplace_back(Core::MidiEventBuffer(8, {{0.0, 0x90, 0, 60, 100}, {1.999, 0x80, 0, 60, 0}}));
  data.tracks.emplace_back(Core::MidiEventBuffer(8, {{0.5, 0xC0, 3, 9, 0}, {2.25, 0xB0, 3, 7, 80}}));
  data.info.tempo = 90.0;
  data.info.timeSignature = Core::TimeSignature(6, 8);
  data.info.key = MusicalKey{7, true};
  return data;
}

TEST(MidiFileSave, WritesTicksAtFourHundredEightyAndReadsBack) {
  const std::string path = kivo_test::ScratchFile("saved.mid");
  ASSERT_TRUE(saveMidiFile(path, twoTrackData()));
  const Bytes bytes = readBytes(path);
  EXPECT_TRUE(contains(bytes, {0xFF, 0x59, 0x02, 0x01, 0x00}));  // G major
  midi_test::Stream stream(bytes);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->format, 1);
  EXPECT_EQ(stream->time_base, 480);
  ASSERT_EQ(stream->track_count, 2);
  // The info leads the first track.
  EXPECT_TRUE(ostrel::IsMidiTempoEvent(stream.event(0, 0)));
  // Index 4 is the note off: tempo, meter, key and note on come before it. Rounding would have
  // given tick 960.
  EXPECT_EQ(ostrel::GetMidiEventTime(stream.track(0), 4), 959);  // 1.999 beats
  const MidiFileData back = loadMidiFromFile(path);
  ASSERT_EQ(back.tracks.size(), 2u);
  // The saved time comes back as 959 / 480, about 1.9979, so a round trip can move an event
  // earlier by less than one tick.
  EXPECT_EQ(back.tracks[0].at(1).time, 959.0 / 480.0);
  EXPECT_EQ(back.tracks[1].at(1), (Core::MidiEvent{2.25, 0xB0, 3, 7, 80}));
  // Tempo is stored as whole microseconds per beat, and 60000000 / 90 is not whole, so it returns
  // only approximately.
  EXPECT_NEAR(*back.info.tempo, 90.0, 1e-3);
  EXPECT_EQ(back.info.timeSignature, Core::TimeSignature(6, 8));
  EXPECT_EQ(back.info.key, (MusicalKey{7, true}));
}

TEST(MidiFileSave, MinorKeyAndNoInfo) {
  const std::string minor = kivo_test::ScratchFile("minor.mid");
  MidiFileData data;
  // Pitch class 4 in minor shares its single sharp with G major, so the bytes differ from that
  // case just in the last one, the minor flag.
  data.info.key = MusicalKey{4, false};
  ASSERT_TRUE(saveMidiFile(minor, data));
  EXPECT_TRUE(contains(readBytes(minor), {0xFF, 0x59, 0x02, 0x01, 0x01}));  // E minor

  const std::string bare = kivo_test::ScratchFile("bare.mid");
  // Even empty data yields one track, and the end marker is its single event.
  ASSERT_TRUE(saveMidiFile(bare, MidiFileData{}));
  midi_test::Stream stream(readBytes(bare));
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->track_count, 1);
  ASSERT_EQ(stream->tracks[0].event_count, 1);
  EXPECT_TRUE(ostrel::IsMidiEndOfTrackEvent(stream.event(0, 0)));
}

TEST(MidiFileSave, RefusesEventsThatNeedANegativeDelta) {
  struct Case {
    const char* what;
    std::vector<Core::MidiEvent> events;
  };
  // In the second case the ticks would be 960 and then 480, which needs a delta of -480.
  const std::vector<Case> cases = {
      {"negative time", {{-0.5, 0x90, 0, 60, 1}}},
      {"out of order", {{2.0, 0x90, 0, 60, 1}, {1.0, 0x80, 0, 60, 0}}},
      {"not a number", {{std::nan(""), 0x90, 0, 60, 1}}},
  };
  for (const Case& c : cases) {
    const std::string path = kivo_test::ScratchFile(std::string(c.what) + ".mid");
    MidiFileData data;
    data.tracks.emplace_back(Core::MidiEventBuffer(4));
    // Events are appended as given, which lets the out-of-order case reach saveMidiFile unsorted.
    for (const auto& e : c.events) data.tracks[0].appendEventGrowing(e);
    EXPECT_FALSE(saveMidiFile(path, data)) << c.what;
    // Refusal has to come before the file is opened, so not even an empty file may appear.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
  }
  // The data is valid here; the missing folder makes the write itself fail, and that must come
  // back as false and not as an exception.
  EXPECT_FALSE(saveMidiFile(kivo_test::ScratchDir().string() + "/no/such/folder.mid", twoTrackData()));
}

bool systemPythonHasMido() {
  return std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") == 0;
}

// If the command can't be started the result is empty, which then fails the caller's comparison.
// Lines longer than the buffer arrive in pieces and are joined again.
std::string runAndCapture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

TEST(MidiFileInterop, SavedFilesReadTheSameInMido) {
  if (!systemPythonHasMido()) GTEST_SKIP() << "python3-mido is not installed";
  const std::string path = kivo_test::ScratchFile("mido.mid");
  ASSERT_TRUE(saveMidiFile(path, twoTrackData()));
  // The script adds up the delta times and prints absolute ticks, so the expected text can be read
  // against the fixture's beats. Slicing off the first byte drops the status, whose type and
  // channel are already printed.
  const std::string script = kivo_test::ScratchFile("dump.py");
  std::ofstream(script) << R"(import sys, mido
f = mido.MidiFile(sys.argv[1])
print('tpb', f.ticks_per_beat)
for i, track in enumerate(f.tracks):
    tick = 0
    for m in track:
        tick += m.time
        if m.type == 'set_tempo': print('tempo', round(mido.tempo2bpm(m.tempo), 3))
        elif m.type == 'key_signature': print('key', m.key)
        elif m.type == 'time_signature': print('meter', m.numerator, m.denominator)
        elif not m.is_meta: print(i, tick, m.type, m.channel, *m.bytes()[1:])
)";
  const std::string dump = runAndCapture("/usr/bin/python3 " + script + " " + path);
  // Beats times 480 give the ticks: 0.5 is 240 and 2.25 is 1080. The info lines come first because
  // they lead the first track.
  EXPECT_EQ(dump,
            "tpb 480\n"
            "tempo 90.0\n"
            "meter 6 8\n"
            "key G\n"
            "0 0 note_on 0 60 100\n"
            "0 959 note_off 0 60 0\n"
            "1 240 program_change 3 9\n"
            "1 1080 control_change 3 7 80\n");
}

TEST(MidiFileInterop, CsvmidiFilesLoadInBeats) {
  if (std::system("command -v csvmidi >/dev/null 2>&1") != 0) GTEST_SKIP() << "csvmidi missing";
  const std::string csv = kivo_test::ScratchFile("song.csv");
  const std::string mid = kivo_test::ScratchFile("song.mid");
  // At 240 ticks per beat, ticks 120, 360 and 480 are beats 0.5, 1.5 and 2.0. The meter 7, 3 means
  // 7/8, and 600000 microseconds per beat is 100 beats per minute.
  std::ofstream(csv) << "0, 0, Header, 1, 2, 240\n"
                        "1, 0, Start_track\n"
                        "1, 0, Tempo, 600000\n"
                        "1, 0, Time_signature, 7, 3, 24, 8\n"
                        "1, 0, Key_signature, -2, \"major\"\n"
                        "1, 0, End_track\n"
                        "2, 0, Start_track\n"
                        "2, 120, Note_on_c, 1, 62, 90\n"
                        "2, 360, Note_off_c, 1, 62, 0\n"
                        "2, 360, Pitch_bend_c, 1, 9000\n"
                        "2, 480, Note_on_c, 1, 64, 0\n"
                        "2, 480, End_track\n"
                        "0, 0, End_of_file\n";
  ASSERT_EQ(std::system(("csvmidi " + csv + " " + mid).c_str()), 0);
  const MidiFileData data = loadMidiFromFile(mid);
  ASSERT_EQ(data.tracks.size(), 2u);
  EXPECT_TRUE(data.tracks[0].empty());
  // The bend value 9000 is split into seven-bit halves, low first: 9000 = 70 * 128 + 40, so data1
  // is 40 and data2 is 70. The note on with velocity 0 again becomes a note off.
  const std::vector<Core::MidiEvent> expected = {{0.5, 0x90, 1, 62, 90},
                                                 {1.5, 0x80, 1, 62, 0},
                                                 {1.5, 0xE0, 1, 9000 & 0x7F, 9000 >> 7},
                                                 {2.0, 0x80, 1, 64, 0}};
  EXPECT_EQ(std::vector<Core::MidiEvent>(data.tracks[1].begin(), data.tracks[1].end()), expected);
  EXPECT_EQ(data.info.tempo, 100.0);
  EXPECT_EQ(data.info.timeSignature, Core::TimeSignature(7, 8));
  // Two flats in major is B flat, pitch class 10.
  EXPECT_EQ(data.info.key, (MusicalKey{10, true}));
}

}  // namespace
}  // namespace MidiFile
}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
