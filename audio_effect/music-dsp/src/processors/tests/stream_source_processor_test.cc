/*
 * Pushes MIDI events and parameter changes into the source and checks in which block, and at which
 * sample, they come out. Items are immediate, tied to a beat, or quantised to a grid, and the beat
 * is resolved only when process pops them, against the transport in the output block. The callback
 * runs first, then beat-timed items are added, then immediate ones. The final test runs one
 * producer thread against one consumer to show that the queues lose and reorder nothing.
 */
#include "music_dsp/processors/stream_source_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// A block of n samples at 48 kHz and 120 bpm (one beat is 24000 samples)
// starting at `beat`.
Core::Block blockAt(double beat, int n = 512, int channels = 0) {
  Core::Block block(channels, n);
  block.context.num_samples = n;  // a block without channels has no length of its own
  block.context.beat_position = beat;
  block.context.tempo = 120.0;
  block.context.sample_rate = 48000.0;
  return block;
}

// Times are returned in the order the block stores them, unsorted, so a test can also check which
// source wrote first.
std::vector<double> midiTimes(const Core::Block& block) {
  std::vector<double> times;
  for (const auto& event : block.midi) times.push_back(event.time);
  return times;
}

// The source takes no input. Its position, tempo and length come from the output block's context,
// so one empty input serves all tests.
const Core::Block kNoInput(0, 0);

TEST(StreamSourceProcessor, DescribesItself) {
  StreamSourceProcessor source(2);
  EXPECT_EQ(source.getName(), "StreamSource");
  EXPECT_EQ(source.getNumInputChannels(), 0);
  EXPECT_EQ(source.getNumOutputChannels(), 2);
  EXPECT_EQ(source.getLatencySamples(), 0);
  EXPECT_TRUE(source.setState(source.getState()));
  EXPECT_EQ(source.getCompanionObject(), nullptr);
}

// An event less than the tolerance past a grid point counts as on it: 4.1 is 0.1 past beat 4,
// inside 0.25, so it plays at sample 0. Further out it waits for the next point.
TEST(StreamSourceProcessor, QuantisesAgainstTheBlockItIsPoppedIn) {
  // Grid 1, tolerance 0.25: at 4.1 the event plays at once.
  StreamSourceProcessor early;
  ASSERT_TRUE(early.pushQuantisedMidiEvent(1.0, 0x90, 0, 60, 100, 0.25));
  auto block = blockAt(4.1);
  early.process(kNoInput, block);
  EXPECT_EQ(midiTimes(block), (std::vector<double>{0.0}));

  // At 4.3 it waits for beat 5: 0.7 beats = 16800 samples later.
  StreamSourceProcessor late;
  ASSERT_TRUE(late.pushQuantisedMidiEvent(1.0, 0x90, 0, 60, 100, 0.25));
  std::vector<double> found;
  // Forty blocks cover 20480 samples. The event is due at 16800 = 32 * 512 + 416, so it appears in
  // block 32 at offset 416, and the remaining blocks show that it does not play again.
  for (int b = 0; b < 40; ++b) {
    auto next = blockAt(4.3 + b * 512 / 24000.0);
    late.process(kNoInput, next);
    for (double t : midiTimes(next)) found.push_back(b * 512 + t);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0], 16800.0, 1.0);

  // Exactly on a grid point with tolerance 0: the next point.
  StreamSourceProcessor onGrid;
  ASSERT_TRUE(onGrid.pushQuantisedParameterChange(1.0, 3, 0.5f, 0.0));
  auto atFour = blockAt(4.0);
  onGrid.process(kNoInput, atFour);
  EXPECT_TRUE(atFour.parameter_changes.empty());
  // This block starts 100 samples before beat 5, so the waiting change lands at offset 100.
  auto atFive = blockAt(5.0 - 100 / 24000.0);
  onGrid.process(kNoInput, atFive);
  ASSERT_EQ(atFive.parameter_changes.size(), 1u);
  EXPECT_EQ(atFive.parameter_changes.at(0).parameter_index, 3);
  EXPECT_EQ(atFive.parameter_changes.at(0).points.at(0).time, 100.0);
}

TEST(StreamSourceProcessor, TimedEventsPlayInTheirBlockOnly) {
  StreamSourceProcessor source;
  // The block covers the beats from 3.5 up to but not including end. An event exactly at end
  // belongs to the next block, at offset 0, so neighbouring blocks never both play it.
  const double end = 3.5 + 512 / 24000.0;
  ASSERT_TRUE(source.pushMidiEventAtBeat(3.0, 0x90, 0, 1, 1));  // before the block: dropped
  ASSERT_TRUE(source.pushMidiEventAtBeat(end, 0x90, 0, 2, 1));  // at its end: waits
  ASSERT_TRUE(source.pushMidiEventAtBeat(3.5 + 256 / 24000.0, 0x90, 0, 3, 1));
  ASSERT_TRUE(source.pushParameterChangeAtBeat(3.5 + 10 / 24000.0, 7, 0.25f));
  auto block = blockAt(3.5);
  source.process(kNoInput, block);
  ASSERT_EQ(block.midi.size(), 1u);
  EXPECT_EQ(block.midi.at(0).data1, 3);
  EXPECT_EQ(block.midi.at(0).time, 256.0);
  ASSERT_EQ(block.parameter_changes.size(), 1u);
  EXPECT_EQ(block.parameter_changes.at(0).points.at(0).time, 10.0);
  auto next = blockAt(end);
  source.process(kNoInput, next);
  ASSERT_EQ(next.midi.size(), 1u);
  EXPECT_EQ(next.midi.at(0).data1, 2);
  EXPECT_EQ(next.midi.at(0).time, 0.0);
}

TEST(StreamSourceProcessor, QueuesHold512Items) {
  StreamSourceProcessor source;
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(source.pushMidiEvent(0x90, 0, 60, 1));
  EXPECT_FALSE(source.pushMidiEvent(0x90, 0, 60, 1));
  auto block = blockAt(0.0);
  source.process(kNoInput, block);
  EXPECT_EQ(block.midi.size(), 512u);
  // Processing emptied the queue, so the full 512 places are available again, and a queue that
  // lost a slot on its second pass would fail here.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(source.pushMidiEvent(0x90, 0, 60, 1));
  EXPECT_FALSE(source.pushMidiEvent(0x90, 0, 60, 1));
}

TEST(StreamSourceProcessor, ResetKeepsOnlyTheQuantisedItems) {
  StreamSourceProcessor source;
  source.pushMidiEvent(0x90, 0, 1, 1);
  source.pushMidiEventAtBeat(0.0, 0x90, 0, 2, 1);
  source.pushParameterChange(1, 0.5f);
  source.pushQuantisedMidiEvent(1.0, 0x90, 0, 3, 1, 0.5);
  // prepare also resets the source, which discards the immediate items and the beat-timed one. The
  // quantised event survives and plays at once, because the block starts on a grid point.
  source.prepare({48000.0, 512});
  auto block = blockAt(0.0);
  source.process(kNoInput, block);
  ASSERT_EQ(block.midi.size(), 1u);
  EXPECT_EQ(block.midi.at(0).data1, 3);
  EXPECT_TRUE(block.parameter_changes.empty());
}

TEST(StreamSourceProcessor, CallbackOutputComesFirst) {
  StreamSourceProcessor silent(2);
  auto quiet = blockAt(0.0, 64, 2);
  quiet.audio.getWritePointer(1, 5)[0] = 1.0f;  // cleared by process
  silent.process(kNoInput, quiet);
  EXPECT_EQ(quiet.audio.getPeakMagnitude(), 0.0f);

  StreamSourceProcessor source(2);
  source.setCallback([](Core::Block* block) {
    block->audio.getWritePointer(0, 0)[0] = 0.5f;
    // Time 30 is later than both queued events, so the order checked below cannot come from
    // sorting by time.
    block->midi.push_back({30.0, 0xB0, 0, 1, 1});
  });
  source.pushMidiEvent(0x90, 0, 1, 1);
  source.pushMidiEventAtBeat(10 / 24000.0, 0x90, 0, 2, 1);
  auto block = blockAt(0.0, 64, 2);
  source.process(kNoInput, block);
  EXPECT_EQ(block.audio.getReadPointer(0, 0)[0], 0.5f);
  // The callback's event at 30 comes first, then the beat-timed one at 10, then the immediate one
  // at 0. Events are appended by source, so a reader of the block cannot assume rising times.
  EXPECT_EQ(midiTimes(block), (std::vector<double>{30.0, 10.0, 0.0}));

  // An empty function is no callback at all.
  source.setCallback(StreamSourceProcessor::Callback{});
  auto after = blockAt(0.0, 64, 2);
  EXPECT_NO_THROW(source.process(kNoInput, after));
  EXPECT_TRUE(after.midi.empty());
}

TEST(StreamSourceProcessor, ImmediateEventsThatDoNotFitWaitForTheNextBlock) {
  StreamSourceProcessor source;
  source.setCallback([](Core::Block* block) {
    for (int i = 0; i < 500; ++i) block->midi.push_back({1.0, 0xB0, 0, 1, 1});
  });
  // Each event carries its number in data1, which shows where the split falls.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(source.pushMidiEvent(0x90, 0, static_cast<std::uint8_t>(i), 1));
  auto block = blockAt(0.0, 64);
  source.process(kNoInput, block);
  EXPECT_EQ(block.midi.size(), 512u);
  // The callback used 500 of the block's 512 places, leaving 12 for events 0 to 11. The other 88
  // stay queued instead of being dropped.
  EXPECT_EQ(block.midi.back().data1, 11);
  source.setCallback(nullptr);
  // The same block is passed again with 512 events still in it. Ending with 88 shows that process
  // clears old events before writing.
  source.process(kNoInput, block);
  ASSERT_EQ(block.midi.size(), 88u);
  EXPECT_EQ(block.midi.at(0).data1, 12);
}

TEST(StreamSourceProcessor, RefusesGridsAndBeatsThatAreNotNumbers) {
  StreamSourceProcessor source;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  // NaN fails every ordered comparison, so a plain test for grid <= 0 would let it through. It
  // needs its own case, as does infinity.
  for (double grid : {0.0, -1.0, inf, nan}) {
    EXPECT_FALSE(source.pushQuantisedMidiEvent(grid, 0x90, 0, 1, 1, 0.0)) << grid;
    EXPECT_FALSE(source.pushQuantisedParameterChange(grid, 0, 1.0f, 0.0)) << grid;
  }
  EXPECT_FALSE(source.pushQuantisedMidiEvent(1.0, 0x90, 0, 1, 1, nan));
  EXPECT_FALSE(source.pushQuantisedParameterChange(1.0, 0, 1.0f, inf));
  EXPECT_FALSE(source.pushMidiEventAtBeat(nan, 0x90, 0, 1, 1));
  EXPECT_FALSE(source.pushParameterChangeAtBeat(-inf, 0, 1.0f));

  // A block without tempo or rate keeps timed items waiting instead of
  // placing them at a meaningless offset.
  ASSERT_TRUE(source.pushMidiEventAtBeat(0.0, 0x90, 0, 1, 1));
  Core::Block noTransport(0, 64);
  noTransport.context.num_samples = 64;
  source.process(kNoInput, noTransport);
  EXPECT_TRUE(noTransport.midi.empty());
  auto block = blockAt(0.0, 64);
  source.process(kNoInput, block);
  EXPECT_EQ(midiTimes(block), (std::vector<double>{0.0}));
}

// A control thread posts while the audio thread processes: everything
// accepted comes out once and in order, and a push fails only on a full ring.
TEST(StreamSourceProcessorThreads, PostsWhileProcessing) {
  // More items than 16 bits can number, so each MIDI event spreads its serial over three bytes:
  // 100000 would be 1, 0x86, 0xA0.
  constexpr int kItems = 100000;
  StreamSourceProcessor source;
  std::atomic<int> midiTaken{0};
  std::atomic<int> changesTaken{0};
  std::atomic<bool> producing{true};
  int midiRefusedWithRoom = 0;
  int changesRefusedWithRoom = 0;

  std::thread control([&] {
    int midiSent = 0, changesSent = 0;
    while (midiSent < kItems || changesSent < kItems) {
      // What the consumer has published before a push is at most what it has
      // popped when the push looks, so a refusal with fewer than 512 items
      // outstanding by that count means the ring refused with room.
      if (midiSent < kItems) {
        // The count has to be read before the push. Read afterwards, it could include items popped
        // since a rightful refusal and make a full ring look as if it had room.
        const int taken = midiTaken.load();
        const auto v = static_cast<std::uint32_t>(midiSent);
        if (source.pushMidiEvent(static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
                                 0)) {
          ++midiSent;
        } else if (midiSent - taken < StreamSourceProcessor::kQueueCapacity) {
          ++midiRefusedWithRoom;
        }
      }
      if (changesSent < kItems) {
        const int taken = changesTaken.load();
        // The value carries the serial number, which a float holds exactly up to 16777216, and the
        // index repeats every 512 items.
        if (source.pushParameterChange(changesSent % 512, static_cast<float>(changesSent))) {
          ++changesSent;
        } else if (changesSent - taken < StreamSourceProcessor::kQueueCapacity) {
          ++changesRefusedWithRoom;
        }
      }
    }
    producing = false;
  });

  int nextMidi = 0;
  int nextChange = 0;
  bool inOrder = true;
  auto block = blockAt(0.0, 64);
  std::vector<std::pair<int, float>> changes;
  changes.reserve(Core::ParameterChanges::kBlockCapacity);
  // Bounded, so that a lost item fails the test instead of hanging it.
  for (long blocks = 0; blocks < 50000000; ++blocks) {
    source.process(kNoInput, block);
    for (const auto& event : block.midi) {
      const int v = (event.type << 16) | (event.channel << 8) | event.data1;
      inOrder = inOrder && v == nextMidi;
      ++nextMidi;
    }
    // Indices i % 512 each get one queue, in order of first use.
    changes.clear();
    for (const auto& queue : block.parameter_changes) {
      for (const auto& point : queue.points)
        changes.emplace_back(queue.parameter_index, point.value);
    }
    // The block groups changes by index, so 5 and 517 may sit together ahead of 6. Sorting by
    // value restores the order of posting before it is checked.
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& change : changes) {
      inOrder = inOrder && static_cast<int>(change.second) == nextChange &&
                change.first == nextChange % 512;
      ++nextChange;
    }
    // Published only after the block has been counted, so the producer may see too few items taken
    // but never too many.
    midiTaken = nextMidi;
    changesTaken = nextChange;
    // Both totals are needed as well as the flag, since items may still be queued when the
    // producer finishes.
    if (!producing.load() && nextMidi >= kItems && nextChange >= kItems) break;
  }
  // The refusal counters are plain ints written by the control thread. Joining first makes it
  // valid to read them here.
  control.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(nextMidi, kItems);
  EXPECT_EQ(nextChange, kItems);
  EXPECT_EQ(midiRefusedWithRoom, 0);
  EXPECT_EQ(changesRefusedWithRoom, 0);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
