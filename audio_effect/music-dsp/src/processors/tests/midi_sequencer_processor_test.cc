/*
 * Checks a processor that plays stored notes as MIDI events, following the beat position and
 * playing flag in the output block's context. Edits such as addNote(), setLooping() and setState()
 * are posted as commands, and the sequencer takes them at the start of its next process() call, so
 * tests run a block before looking at the notes. Further tests cover state text, allocations and
 * edits from a second thread. The last one plays a generated MIDI file through a graph node and
 * compares each event's sample with a separate calculation.
 */
#include "music_dsp/processors/midi_sequencer_processor.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/processor_node.h"
#include "audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// The processor state is JSON text carried as bytes; these two convert between the forms.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& state) { return {state.begin(), state.end()}; }

// Holds a processor with its blocks. At 48 kHz and 120 beats per minute, 480 samples last 10 ms or
// 0.02 beats, which is why consecutive blocks in the tests step by 0.02.
struct Rig {
  MidiSequencerProcessor processor;
  Core::Block input{0};
  Core::Block output{0};

  Rig() {
    output.setNumSamples(480);
    output.context.sample_rate = 48000.0;
    output.context.tempo = 120.0;
  }
  // Sets the transport for one block, processes it and returns a copy of its events. The copy
  // allocates, so the allocation test calls the processor directly.
  std::vector<Core::MidiEvent> process(double beat, bool playing = true) {
    output.context.beat_position = beat;
    output.context.is_playing = playing;
    processor.process(input, output);
    return {output.midi.begin(), output.midi.end()};
  }
};

TEST(MidiSequencerProcessor, DescribesItself) {
  MidiSequencerProcessor processor;
  EXPECT_EQ(processor.getName(), "MidiSequencer");
  EXPECT_EQ(processor.getNumInputChannels(), 0);
  EXPECT_EQ(processor.getNumOutputChannels(), 0);
  EXPECT_TRUE(processor.getParameters().empty());
  const auto state = nlohmann::json::parse(text(processor.getState()));
  EXPECT_EQ(state, nlohmann::json::parse(R"({"next_note_id":0,"notes":[],"version":"12.2.2"})"));
}

TEST(MidiSequencerProcessor, CommandsReachTheSequencerAtTheNextBlock) {
  Rig rig;
  rig.processor.play();
  rig.processor.addNote(0.0f, 1.0f, 60, 1.0f, 0);
  EXPECT_TRUE(rig.processor.getNotes().empty());
  // A stopped transport takes the commands but writes nothing.
  EXPECT_TRUE(rig.process(0.0, false).empty());
  EXPECT_EQ(rig.processor.getNotes().size(), 1u);
  // Reading the flag clears it, so one change is reported once.
  EXPECT_TRUE(rig.processor.notesChanged());
  EXPECT_FALSE(rig.processor.notesChanged());
  EXPECT_EQ(rig.process(0.0).size(), 1u);

  // The playhead copy follows setLooping at once; the sequencer at the
  // next block, which then plays a note beyond the loop.
  rig.processor.addNote(9.0f, 0.5f, 62, 1.0f, 0);
  rig.process(10.0, false);
  // While looping, beat 10 is shown wrapped into the loop, as 2.
  EXPECT_DOUBLE_EQ(rig.processor.getPlayheadBeats(), 2.0);
  rig.processor.setLooping(false);
  EXPECT_DOUBLE_EQ(rig.processor.getPlayheadBeats(), 10.0);
  const auto events = rig.process(9.0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data1, 62);

  // Ids count up from 0, so 1 is the note at beat 9. The other note starts at 0.0 and is found by
  // position, since 0.01 is within the tolerance of 0.1.
  rig.processor.removeNote(1);
  rig.processor.removeNoteAt(0.01f, 60, 0, 0.1f);
  rig.process(9.02);
  EXPECT_TRUE(rig.processor.getNotes().empty());
  rig.processor.stop();
  EXPECT_EQ(rig.process(9.04).size(), 32u);  // all notes off, channels 0..15, twice
}

TEST(MidiSequencerProcessor, StateReplacesTheNotesAtTheNextBlock) {
  Rig rig;
  rig.processor.addNote(0.0f, 1.0f, 60, 1.0f, 0);
  rig.process(0.0);
  // Each note lists start, length, pitch, velocity, channel and id. The next id is given as a
  // string on purpose: it must be accepted and written back as the number 9.
  ASSERT_TRUE(rig.processor.setState(bytes(
      R"({"next_note_id":"9","notes":[[0,1,60,100,0,1],[1,1,62,100,0,2],[2,1,64,100,0,3]],"version":"12.2.2"})")));
  // The state was accepted, but the old single note remains until a block has run.
  EXPECT_EQ(rig.processor.getNotes().size(), 1u);
  rig.process(0.02);
  const auto notes = rig.processor.getNotes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes.at(2).pitch, 64);
  const auto state = nlohmann::json::parse(text(rig.processor.getState()));
  EXPECT_EQ(state["next_note_id"], 9);
  EXPECT_EQ(state["notes"].size(), 3u);
}

TEST(MidiSequencerProcessor, RefusesStatesThatDoNotRead) {
  MidiSequencerProcessor processor;
  // Besides broken JSON and missing fields, these cover an id of 70000, beyond 16 bits, a
  // fractional id, a note with three of its six values, and channel 20, above the highest channel
  // 15.
  for (const char* state :
       {"", "{", "[]", R"({"notes":[]})", R"({"next_note_id":1})",
        R"({"next_note_id":70000,"notes":[]})", R"({"next_note_id":1.5,"notes":[]})",
        R"({"next_note_id":1,"notes":[[0,1,60]]})", R"({"next_note_id":1,"notes":[[0,1,60,100,20,1]]})"}) {
    EXPECT_FALSE(processor.setState(bytes(state))) << state;
  }
}

TEST(MidiSequencerProcessor, ProcessAllocatesNothing) {
  Rig rig;
  rig.processor.play();
  rig.process(0.0);
  // Posted after the uncounted first block, so taking in these 100 commands falls within the
  // counted blocks.
  for (int i = 0; i < 100; ++i) rig.processor.addNote(i * 0.01f, 0.05f, 60 + i % 12, 1.0f, 0);
  rig.processor.setLooping(false);
  rig.processor.setGroove({}, 8, 0.5f, 0.5f);
  rig.output.context.is_playing = true;
  kivo_test::AllocationCounter counter;
  // The 100 blocks span beats 0 to 2, which covers every note, the last starting at 0.99.
  for (int k = 0; k < 100; ++k) {
    rig.output.context.beat_position = k * 0.02;
    rig.processor.process(rig.input, rig.output);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(rig.processor.getNotes().size(), 100u);
}

// A control thread edits while the audio thread processes.
TEST(MidiSequencerProcessorThreads, CommandsPostedWhileProcessingAllArrive) {
  Rig rig;
  rig.processor.play();
  std::thread control([&] {
    for (int i = 0; i < 2000; ++i) {
      rig.processor.addNote(static_cast<float>(i), 0.5f, i % 128, 1.0f, 0);
      if (i % 100 == 0) std::this_thread::yield();
    }
  });
  // The limit of 4000 blocks turns a lost command into a failed expectation instead of an endless
  // loop.
  for (int k = 0; k < 4000 && rig.processor.getNotes().size() < 2000; ++k) {
    rig.process(k * 0.02);
    if (k % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  control.join();
  // Commands posted after the loop's last block are still waiting, so one more block has to run
  // once the control thread is done.
  rig.process(0.0);
  EXPECT_EQ(rig.processor.getNotes().size(), 2000u);
}

// A melody with chords and rests written as ABC text, turned into a MIDI file
// by abc2midi, read back into notes and played through a graph: every event
// lands on the sample its beat gives and every note ends.
TEST(MidiSequencerProcessor, PlaysAMidiFileOnItsBeats) {
  if (!Testing::toolAvailable("abc2midi")) GTEST_SKIP() << "abc2midi is not installed";
  // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/sequencer_midi_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  {
    // The inner scope closes the stream, so the text is on disk before abc2midi opens it.
    std::ofstream abc(folder / "tune.abc");
    abc << "X:1\nT:test\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n"
           "C D E z [CEG]2 z2 | G3/2 F/ [DF]2 z E D C | [C2E2G2c2] z2 A B c2 |]\n";
  }
  ASSERT_TRUE(Testing::runQuietly("abc2midi " + (folder / "tune.abc").string() + " -o " +
                                  (folder / "tune.mid").string()));
  const auto data = File::MidiFile::loadMidiFromFile((folder / "tune.mid").string());
  std::filesystem::remove_all(folder);

  // Notes from note-on/note-off pairs of every track.
  Instruments::MidiSequencer::NoteList notes(Instruments::MidiSequencer::kNoteCapacity);
  for (const auto& track : data.tracks) {
    // Start beats of sounding notes, keyed by channel x 128 + pitch, so the same pitch on two
    // channels stays apart.
    std::map<int, double> started;
    for (const auto& e : track) {
      // By MIDI convention a note-on with velocity 0 ends a note, so it falls through to the
      // note-off branch.
      if (e.type == 0x90 && e.data2 > 0) {
        started[e.channel * 128 + e.data1] = e.time;
      } else if (e.type == 0x80 || e.type == 0x90) {
        const auto found = started.find(e.channel * 128 + e.data1);
        if (found == started.end()) continue;
        notes.push_back({static_cast<float>(found->second),
                         static_cast<float>(e.time - found->second), e.data1, 100, e.channel,
                         static_cast<std::int32_t>(notes.size())});
        // Erased so that the next note-on of this pitch opens a new pair.
        started.erase(found);
      }
    }
  }
  // The melody has exactly 20 notes, counting each chord tone, so a failed conversion cannot pass
  // with an empty list.
  ASSERT_GE(notes.size(), 20u);

  auto processor = std::make_shared<MidiSequencerProcessor>(64.0);
  // Without this the playhead would wrap instead of following the tune to its end.
  processor->setLooping(false);
  processor->setNotes(notes, static_cast<std::uint16_t>(notes.size()));
  processor->play();
  auto node = std::make_shared<Graph::ProcessorNode>(processor);
  auto transport = std::make_shared<Graph::HostTransport>();
  const double rate = 48000.0, tempo = 120.0;
  const int n = 512;
  transport->sample_rate = rate;
  transport->tempo = tempo;
  transport->playing = true;
  node->setHostTransport(transport);
  node->prepare({rate, n});

  // The block (start beat) each position falls in, and the sample the
  // placement formula gives: floor(beats into the block x 60 x rate / tempo),
  // at most the block's last sample.
  std::vector<double> blockStarts;
  std::vector<std::pair<std::int64_t, Core::MidiEvent>> events;
  // The three bars of four beats end at beat 12, leaving two beats for the last note-offs.
  const double last = 14.0;
  for (std::int64_t k = 0; transport->beat_position.load() < last; ++k) {
    blockStarts.push_back(transport->beat_position.load());
    // The length is set and the processed flag cleared before the pull, and the transport advances
    // after it, so the events belong to the start beat just recorded.
    transport->block_length = n;
    node->resetProcessedFlag();
    for (const auto& e : node->pullMidiPort(0).getMidiEvents()) {
      events.push_back({k * n + static_cast<std::int64_t>(e.time), e});
    }
    transport->advance(n);
  }
  // Closes the last block, as each block needs the next start as its end.
  blockStarts.push_back(transport->beat_position.load());
  const auto expectedSample = [&](double beat, bool noteOff) -> std::int64_t {
    for (std::size_t k = 0; k + 1 < blockStarts.size(); ++k) {
      const double s = blockStarts[k], e = blockStarts[k + 1];
      // A note-on exactly on a block boundary belongs to the later block, a note-off to the
      // earlier one. With exact starts, beat 8 is sample 192000, the start of block 375: a note-on
      // lands there, a note-off on 191999, the last sample of block 374.
      if (noteOff ? (beat > s && beat <= e) : (beat >= s && beat < e)) {
        // A beat is 24000 samples here. The added thousandth keeps a product such as 11999.9999
        // from being floored one sample too low.
        const double offset = std::floor((beat - s) * 60.0 * rate / tempo + 1e-3);
        return static_cast<std::int64_t>(k) * n + std::min<std::int64_t>(offset, n - 1);
      }
    }
    // No block contains the beat; since played samples are never negative, such an entry makes the
    // comparison fail.
    return -1;
  };

  // Counts events by pitch and sample, so the order within one sample does not matter. Note-offs
  // use -pitch - 1, such as -61 for pitch 60, which keeps pitch 0 distinct from its own note-off.
  std::map<std::pair<int, std::int64_t>, int> expected, played;
  for (const auto& note : notes) {
    ++expected[{note.pitch, expectedSample(note.start, false)}];
    // Note positions are single precision, the end included.
    const float end = note.start + note.length;
    ++expected[{-note.pitch - 1, expectedSample(end, true)}];
  }
  std::map<int, int> down;
  for (const auto& [sample, e] : events) {
    ASSERT_TRUE(e.type == 0x90 || e.type == 0x80);
    ++played[{e.type == 0x90 ? e.data1 : -e.data1 - 1, sample}];
    // Each pitch must return to zero, so a missing or surplus note-off is reported by name.
    down[e.data1] += e.type == 0x90 ? 1 : -1;
  }
  EXPECT_EQ(played, expected);
  for (const auto& [pitch, count] : down) EXPECT_EQ(count, 0) << "note " << pitch << " left sounding";
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
