/*
 * Drives a MIDI sequencer block by block, as a host would, and checks which events land on which
 * sample. Tests add notes, call start and process blocks through Transport, which sets the beat
 * position, collects the events and can turn their block offsets into absolute samples. Edits and
 * stop take effect in the next processed block, where sounding notes are released. Other tests
 * cover groove, JSON, allocation during processing and copying the note list on one thread while
 * another edits it.
 */
#include "music_dsp/instruments/midi_sequencer.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace MidiSequencer {
namespace {

constexpr double kRate = 48000.0;
// At this tempo and rate one beat is 24 000 samples, so 0.01 beats is the offset of 240 samples
// that several tests expect.
constexpr double kTempo = 120.0;
constexpr int kBlock = 480;  // 0.02 beats at 120 bpm and 48 kHz

struct Timed {
  std::int64_t sample;  // from the first processed block
  Core::MidiEvent event;
};

// Processes blocks at a beat position of its own, as a host transport would
// hand them over, and gathers the events at their absolute samples.
class Transport {
 public:
  explicit Transport(IMidiSequencer& sequencer_, int blockLength = kBlock)
      : sequencer(sequencer_), block(0) {
    block.setNumSamples(blockLength);
    block.context.sample_rate = kRate;
    block.context.tempo = kTempo;
    block.context.is_playing = true;
  }

  std::vector<Core::MidiEvent> processAt(double beat) {
    // Emptied first, so that the events returned belong to this block alone.
    block.clear();
    block.context.beat_position = beat;
    sequencer.process(block);
    return {block.midi.begin(), block.midi.end()};
  }

  // Blocks from beat `from` on, the position moved on by each block's beats
  // as a host transport moves it.
  std::vector<Timed> run(double from, int numBlocks) {
    std::vector<Timed> events;
    const int n = block.context.num_samples;
    double beat = from;
    // Adding the step up lets rounding errors gather, so block starts drift slightly off multiples
    // of 0.02. A note near a block edge must still sound exactly once.
    for (int k = 0; k < numBlocks; ++k, beat += n * kTempo / (60.0 * kRate)) {
      for (const auto& e : processAt(beat)) {
        // Event times are sample offsets within their block: time 240 in block 3 becomes 3 * 480 +
        // 240 = 1680.
        events.push_back({static_cast<std::int64_t>(k) * n + static_cast<std::int64_t>(e.time), e});
      }
    }
    return events;
  }

  IMidiSequencer& sequencer;
  Core::Block block;
};

// Every note-on has a later (or equal-sample, never earlier) note-off and no
// key is left down.
void expectEveryNoteReleased(const std::vector<Timed>& events) {
  std::map<int, int> down;
  for (const auto& t : events) {
    // One number per channel and pitch: channel 3, pitch 60 gives 444. Pitches stay below 128, so
    // channels cannot overlap.
    const int key = t.event.channel * 128 + t.event.data1;
    if (t.event.type == 0x90) {
      EXPECT_EQ(down[key], 0) << "key " << key << " pressed twice at " << t.sample;
      ++down[key];
    } else if (t.event.type == 0x80) {
      --down[key];
    }
  }
  // Only a count above 0 is a key still down. A surplus note-off gives a count below 0 and passes
  // here, so a caller that minds compares the totals itself.
  for (const auto& [key, count] : down) EXPECT_LE(count, 0) << "key " << key << " left sounding";
}

TEST(MidiSequencer, AddNoteRefusesInvalidAndDuplicateNotes) {
  MidiSequencer sequencer;
  struct Case { float start, length; int pitch; float velocity; int channel; };
  // In turn: channel, pitch above and below its range, velocity, start, length, and a start that
  // is not a number. NaN needs a check of its own, since start < 0 is false for it.
  const Case invalid[] = {{0, 1, 60, 1, 16}, {0, 1, 128, 1, 0}, {0, 1, -1, 1, 0},
                          {0, 1, 60, 1.5f, 0}, {-1, 1, 60, 1, 0}, {0, -1, 60, 1, 0},
                          {std::nanf(""), 1, 60, 1, 0}};
  for (const auto& c : invalid) {
    EXPECT_EQ(sequencer.addNote(c.start, c.length, c.pitch, c.velocity, c.channel), -1)
        << c.start << " " << c.length << " " << c.pitch << " " << c.velocity << " " << c.channel;
  }
  EXPECT_EQ(sequencer.addNote(0, 1, 60, 1.0f, 0), 0);
  EXPECT_EQ(sequencer.addNote(1, 1, 60, 0.5f, 0), 1);
  EXPECT_EQ(sequencer.addNote(1, 2, 60, 0.7f, 0), -1);  // same start, pitch and channel
  // The refused duplicate used up no id, so this note gets 2.
  EXPECT_EQ(sequencer.addNote(1, 1, 60, 0.5f, 1), 2);   // another channel
  const auto notes = sequencer.getNotes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes.at(0).velocity, 127);
  // 0.5 * 127 = 63.5 is cut to 63, and the refused duplicate's velocity has not replaced it.
  EXPECT_EQ(notes.at(1).velocity, 63);
  EXPECT_EQ(sequencer.getNextNoteId(), 3);
}

TEST(MidiSequencer, RemovesNotesByPlaceAndById) {
  MidiSequencer sequencer;
  sequencer.addNote(1.0f, 1, 60, 1, 0);
  const int id = sequencer.addNote(2.0f, 1, 62, 1, 0);
  // The last argument is the tolerance in beats: 1.2 is 0.2 away from the note at 1.0 and misses,
  // while 1.05 below is within 0.1.
  EXPECT_FALSE(sequencer.removeNote(1.2f, 60, 0, 0.1f));
  EXPECT_FALSE(sequencer.removeNote(1.05f, 60, 1, 0.1f));
  EXPECT_TRUE(sequencer.removeNote(1.05f, 60, 0, 0.1f));
  EXPECT_FALSE(sequencer.removeNoteById(id + 1));
  EXPECT_TRUE(sequencer.removeNoteById(id));
  EXPECT_TRUE(sequencer.getNotes().empty());
}

TEST(MidiSequencer, PlacesNotesOnTheSampleOfTheirBeat) {
  MidiSequencer sequencer(100.0);
  sequencer.setLooping(false);
  sequencer.addNote(1.01f, 0.5f, 60, 1, 0);
  sequencer.start();
  Transport transport(sequencer);
  const auto on = transport.processAt(1.0);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].type, 0x90);
  // As a float, 1.01 is slightly too small and gives about 239.9998 samples, so an exact 240
  // depends on rounding to the nearest sample instead of cutting.
  EXPECT_EQ(on[0].time, 240.0);
  // The end, 1.51, lies in (1.50, 1.52]: 0.01 beats into that block.
  EXPECT_TRUE(transport.processAt(1.48).empty());
  const auto off = transport.processAt(1.50);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].type, 0x80);
  EXPECT_EQ(off[0].time, 240.0);
}

TEST(MidiSequencer, LoopsOverItsLength) {
  // The block reaches 4.01, past the loop length, so it splits into 3.99 to 4.0 and 0.0 to 0.01.
  const BeatMask mask = computeBeatMask(3.99, 0.02, true, 4.0);
  EXPECT_TRUE(mask.wraps);
  EXPECT_DOUBLE_EQ(mask.s1, 3.99);
  EXPECT_DOUBLE_EQ(mask.e1, 4.0);
  EXPECT_DOUBLE_EQ(mask.s2, 0.0);
  EXPECT_NEAR(mask.e2, 0.01, 1e-12);
  EXPECT_FALSE(computeBeatMask(3.98, 0.02, true, 4.0).wraps);  // ending on the length
  EXPECT_FALSE(computeBeatMask(3.99, 0.02, false, 4.0).wraps);

  MidiSequencer sequencer(4.0);
  sequencer.addNote(0.0f, 0.5f, 60, 1, 0);
  sequencer.addNote(4.0f, 0.5f, 62, 1, 0);  // at the loop length: silent while looping
  sequencer.start();
  Transport transport(sequencer);
  // The note at beat 0 of the next pass is 0.01 beats into this block, hence sample 240.
  const auto events = transport.processAt(7.99);  // 3.99 within the loop
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data1, 60);
  EXPECT_EQ(events[0].time, 240.0);

  for (const bool looping : {true, false}) {
    sequencer.setLooping(looping);
    int sounded = 0;
    // 20 blocks from 3.9 run to 4.3, across beat 4, so without looping the note placed there
    // sounds once.
    for (const auto& t : transport.run(3.9, 20)) sounded += t.event.data1 == 62 && t.event.type == 0x90;
    EXPECT_EQ(sounded, looping ? 0 : 1) << looping;
  }
}

TEST(MidiSequencer, StopAndRemovalReleaseSoundingNotes) {
  MidiSequencer sequencer;
  sequencer.addNote(0.0f, 4.0f, 60, 1, 3);
  sequencer.start();
  Transport transport(sequencer);
  transport.processAt(0.0);
  ASSERT_TRUE(sequencer.removeNote(0.0f, 60, 3, 0.0f));
  // The removed note would have lasted until beat 4. Its note-off comes on the first sample of the
  // next block instead, on the note's own channel.
  const auto released = transport.processAt(0.02);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].type, 0x80);
  EXPECT_EQ(released[0].channel, 3);
  EXPECT_EQ(released[0].time, 0.0);

  sequencer.stop();
  const auto flush = transport.processAt(0.04);
  // Controller 123, All Notes Off, goes to all 16 channels on the first sample and again on the
  // last, which makes 32 events.
  ASSERT_EQ(flush.size(), 32u);
  std::map<double, int> channelsAt;
  for (const auto& e : flush) {
    EXPECT_EQ(e.type, 0xB0);
    EXPECT_EQ(e.data1, 123);
    ++channelsAt[e.time];
  }
  EXPECT_EQ(channelsAt, (std::map<double, int>{{0.0, 16}, {479.0, 16}}));
  EXPECT_TRUE(transport.processAt(0.06).empty());  // once, and stopped plays nothing
}

TEST(MidiSequencer, NotesThatWouldStickGetTheirNoteOffs) {
  struct Case {
    const char* what;
    float start, length;
    double loop;
    bool looping;
  };
  // Each case puts the note-off where it is easily lost. At 0.01999 beats the note-on is at sample
  // 479.76 of a 480-sample block, so a note-off one sample later belongs to the next block and has
  // to be kept until then. A length of 1e-6 beats is 0.024 samples.
  const Case cases[] = {
      {"ends exactly on the loop length", 3.0f, 1.0f, 4.0, true},
      {"spans the whole loop", 0.0f, 4.0f, 4.0, true},
      {"zero length on a block's first sample", 1.0f, 0.0f, 4.0, true},
      {"zero length on a block's last sample", 0.01999f, 0.0f, 4.0, true},
      {"shorter than a sample, not looping", 0.5f, 1e-6f, 100.0, false},
  };
  for (const auto& c : cases) {
    MidiSequencer sequencer(c.loop);
    sequencer.setLooping(c.looping);
    sequencer.addNote(c.start, c.length, 60, 1, 0);
    sequencer.start();
    Transport transport(sequencer);
    // Three loops of 200 blocks, then a block past every note to take any
    // pending note-off.
    auto events = transport.run(0.0, 600);
    // With looping on, beat 500 would wrap back into the loop and could start the note again.
    sequencer.setLooping(false);
    for (const auto& e : transport.processAt(500.0)) events.push_back({600 * kBlock, e});
    SCOPED_TRACE(c.what);
    int ons = 0, offs = 0;
    for (const auto& t : events) (t.event.type == 0x90 ? ons : offs)++;
    // 600 blocks of 0.02 beats are 12 beats: three passes of a 4-beat loop, or a single pass when
    // not looping.
    EXPECT_EQ(ons, c.looping ? 3 : 1);
    // Equal totals also catch a surplus note-off, which the check below lets through.
    EXPECT_EQ(offs, ons);
    expectEveryNoteReleased(events);
  }

  // The note-off of a zero-length note comes one sample after its note-on.
  MidiSequencer sequencer;
  sequencer.addNote(0.0f, 0.0f, 64, 1, 0);
  sequencer.start();
  Transport transport(sequencer);
  const auto events = transport.processAt(0.0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, 0x90);
  EXPECT_EQ(events[0].time, 0.0);
  EXPECT_EQ(events[1].type, 0x80);
  EXPECT_EQ(events[1].time, 1.0);
}

TEST(MidiSequencer, GrooveMovesAndScalesNotes) {
  Note note;
  note.start = 2.5f;
  note.length = 0.25f;
  note.velocity = 100;
  const auto groove = defaultGroove();
  // The last two arguments scale the shift in time and the change in velocity separately. At full
  // strength the groove moves 2.5 by 0.25, at half strength by 0.125.
  EXPECT_FLOAT_EQ(applyGroove(note, groove, 1.0f, 0.0f).start, 2.75f);
  EXPECT_FLOAT_EQ(applyGroove(note, groove, 0.5f, 0.0f).start, 2.625f);
  EXPECT_EQ(applyGroove(note, groove, 0.0f, 1.0f).velocity, 0);
  EXPECT_EQ(applyGroove(note, groove, 0.0f, 0.0f).velocity, 100);
  // At beat 1 the groove changes neither time nor velocity, even at full strength.
  note.start = 1.0f;
  EXPECT_FLOAT_EQ(applyGroove(note, groove, 1.0f, 1.0f).start, 1.0f);
  EXPECT_EQ(applyGroove(note, groove, 1.0f, 1.0f).velocity, 100);

  // Grooves with no cycle leave the note alone.
  GrooveAndStrengths empty = grooveFromMidiEvents({}, 8);
  EXPECT_EQ(empty.numSteps, 0);
  GrooveAndStrengths noDivision = groove;
  noDivision.division = 0;
  for (const auto& g : {empty, noDivision}) EXPECT_EQ(applyGroove(note, g, 1.0f, 1.0f), note);

  std::vector<Core::MidiEvent> events;
  for (int i = 0; i < 40; ++i) {
    Core::MidiEvent on;
    on.time = i * 0.5;
    on.type = 0x90;
    on.data2 = static_cast<std::uint8_t>(i);
    events.push_back(on);
    on.type = 0x80;  // ignored
    events.push_back(on);
  }
  const auto fromEvents = grooveFromMidiEvents(events, 4);
  EXPECT_EQ(fromEvents.numSteps, 32);  // the first 32 note-ons
  EXPECT_EQ(fromEvents.division, 4);
  // Step 31 comes from note-on 31, at 31 * 0.5 = 15.5. Its strength is the velocity byte as it
  // stands.
  EXPECT_FLOAT_EQ(fromEvents.steps[31].position, 15.5f);
  EXPECT_EQ(fromEvents.steps[31].strength, 31);
}

TEST(MidiSequencer, ReportsNoteChangesOnce) {
  MidiSequencer sequencer;
  // Clears whatever a new sequencer reports, so that the checks below see only changes made here.
  sequencer.consumeNotesChanged();
  EXPECT_FALSE(sequencer.consumeNotesChanged());
  sequencer.addNote(0, 1, 60, 1, 0);
  EXPECT_TRUE(sequencer.consumeNotesChanged());
  EXPECT_FALSE(sequencer.consumeNotesChanged());
  sequencer.clearNotes();
  EXPECT_TRUE(sequencer.consumeNotesChanged());
}

TEST(MidiSequencer, NotesJsonRoundTrips) {
  NoteList notes(kNoteCapacity);
  // The fields are start, length, pitch, velocity, channel and id, and the JSON array keeps that
  // order with each of them written as a floating-point number.
  notes.push_back({0.5f, 1.0f, 60, 100, 0, 7});
  const std::string text = midiNotesToJson(notes, 8);
  EXPECT_EQ(text, R"({"next_note_id":8,"notes":[[0.5,1.0,60.0,100.0,0.0,7.0]]})");
  const auto read = midiNotesFromJson(text);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0), notes.at(0));
  // The list comes back with its full capacity, not just room for the notes read, so more can be
  // added without new storage.
  EXPECT_EQ(read->capacity(), kNoteCapacity);
  EXPECT_TRUE(midiNotesFromJson(R"({"notes":[]})")->empty());
}

TEST(MidiSequencer, NotesJsonRefusesBadEntries) {
  EXPECT_THROW(midiNotesFromJson("{"), nlohmann::json::parse_error);
  // Well-formed JSON of the wrong shape: no notes, notes that are not an array, an entry that is
  // not an array, and text in place of a number.
  for (const char* text : {R"({})", R"({"notes":{}})", R"({"notes":[1]})",
                           R"({"notes":[[0,1,60,100,0,"x"]]})"}) {
    EXPECT_THROW(midiNotesFromJson(text), nlohmann::json::type_error) << text;
  }
  // Fewer than six numbers.
  EXPECT_THROW(midiNotesFromJson(R"({"notes":[[0,1,60]]})"), nlohmann::json::out_of_range);
  // The right shape with values out of range: pitch, velocity, channel, a negative start, and a
  // start that is a valid JSON number but too large for a float.
  for (const char* text : {R"({"notes":[[0,1,300,100,0,1]]})", R"({"notes":[[0,1,60,128,0,1]]})",
                           R"({"notes":[[0,1,60,100,16,1]]})", R"({"notes":[[-1,1,60,100,0,1]]})",
                           R"({"notes":[[1e300,1,60,100,0,1]]})"}) {
    EXPECT_THROW(midiNotesFromJson(text), std::invalid_argument) << text;
  }
}

TEST(MidiSequencer, ProcessAllocatesNothing) {
  MidiSequencer sequencer(8.0);
  // Starts lie 0.002 beats apart, so about ten notes begin in each block of 0.02 beats.
  for (int i = 0; i < 4096; ++i) sequencer.addNote(i * 0.002f, 0.001f, i % 128, 1, i % 16);
  sequencer.start();
  Transport transport(sequencer);
  transport.processAt(0.0);
  kivo_test::AllocationCounter counter;
  for (int k = 0; k < 50; ++k) {
    // The block is driven directly because processAt returns a new vector, whose allocation would
    // be counted.
    transport.block.clear();
    transport.block.context.beat_position = k * 0.02;
    sequencer.process(transport.block);
  }
  // Removing a note and the flush after stop are counted as well, so they must not allocate
  // either.
  sequencer.removeNoteById(5);
  sequencer.stop();
  sequencer.process(transport.block);
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MidiSequencer, IgnoresBlocksWithoutATempoOrRate) {
  MidiSequencer sequencer;
  sequencer.addNote(0, 1, 60, 1, 0);
  sequencer.start();
  Transport transport(sequencer);
  // NaN is neither above nor below 0, so a test for tempo <= 0 alone would let it through.
  for (const double tempo : {0.0, -1.0, std::nan("")}) {
    transport.block.context.tempo = tempo;
    EXPECT_TRUE(transport.processAt(0.0).empty()) << tempo;
  }
  // With a valid tempo again, only the zero length can keep the next block empty.
  transport.block.context.tempo = kTempo;
  sequencer.setLengthInBeats(0.0);
  EXPECT_TRUE(transport.processAt(0.0).empty());
}

// The audio thread publishes 10 000 edits while a reader copies without
// pause: each copy must be one published list, a run of consecutive notes.
// Once the list has been edited the writer waits for the reader's first copy
// of it, so copies overlap the edits however the threads are scheduled.
TEST(MidiSequencerThreads, ReadersSeeWholePublishedLists) {
  MidiSequencer sequencer;
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};  // of a non-empty list
  std::thread reader([&] {
    while (!done.load()) {
      const auto notes = sequencer.getNotes();
      for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& note = notes.at(i);
        // The writer derives start and pitch from the id, so the reader can check a copy by
        // itself, without sharing any of the writer's state.
        ASSERT_EQ(note.start, static_cast<float>(note.id));
        ASSERT_EQ(note.pitch, note.id % 128);
        if (i > 0) {
          // Notes are added with rising ids and removed from the oldest end, so a gap would mean a
          // copy mixed from two lists.
          ASSERT_EQ(note.id, notes.at(i - 1).id + 1);
        }
      }
      if (!notes.empty()) ++copies;
    }
  });
  int oldest = 0;
  for (int i = 0, edits = 0; edits < 10000; ++i) {
    ASSERT_EQ(sequencer.addNote(static_cast<float>(i), 1.0f, i % 128, 1, 0), i);
    ++edits;
    // From i = 20 on each round adds one note and removes the oldest, so the list stays at 20
    // notes while every round makes two edits.
    if (i - oldest >= 20) {
      ASSERT_TRUE(sequencer.removeNoteById(oldest++));
      ++edits;
    }
    // True in a single round, the one with the first removal, so the writer waits at most once.
    if (oldest == 1) {
      // Bounded, so a reader that never runs fails below instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (copies.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
  }
  // The reader loops until this is set, so it has to come before the join.
  done = true;
  reader.join();
  // Without a non-empty copy the reader's checks would have passed without comparing a single
  // note.
  EXPECT_GT(copies.load(), 0);
}

}  // namespace
}  // namespace MidiSequencer
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
