/*
 * Checks a bounded queue between one producer and one consumer thread, through its MIDI event and
 * parameter change forms. A push to a full queue and a pop from an empty one return false at once,
 * so callers decide whether to retry. The single-threaded tests cover order, wrapping, ownership
 * and allocation; the last one runs both sides at the same time.
 */
#include "music_dsp/core/spsc_fifo.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "music_dsp/core/event_fifos.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

TEST(SpscFifo, FullQueueRefusesAndOrderIsKept) {
  ParameterChangeFifo fifo(2);
  EXPECT_TRUE(fifo.push({1, 0.0, 0.1f}));
  EXPECT_TRUE(fifo.push({2, 0.0, 0.2f}));
  EXPECT_FALSE(fifo.push({3, 0.0, 0.3f}));
  ParameterChange out;
  ASSERT_TRUE(fifo.pop(out));
  EXPECT_EQ(out.parameter_index, 1);
  // The pop above freed one place, so a record fits again and must come out after record 2.
  EXPECT_TRUE(fifo.push({4, 0.0, 0.4f}));
  ASSERT_TRUE(fifo.pop(out));
  EXPECT_EQ(out.parameter_index, 2);
  ASSERT_TRUE(fifo.pop(out));
  EXPECT_EQ(out.parameter_index, 4);
  EXPECT_FALSE(fifo.pop(out));
}

TEST(SpscFifo, SizeAcrossTheWrap) {
  MidiEventFifo fifo(3);
  MidiEvent e;
  for (int i = 0; i < 3; ++i) fifo.push({double(i), 0x90, 0, 60, 1});
  fifo.pop(e);
  fifo.pop(e);
  // One record is left, and these two pushes refill the queue. Five records have then passed
  // through three places, so the size must stay right after wrapping.
  fifo.push({3, 0x90, 0, 60, 1});
  fifo.push({4, 0x90, 0, 60, 1});
  EXPECT_EQ(fifo.size(), 3);
  EXPECT_TRUE(fifo.full());
  fifo.drain();
  EXPECT_TRUE(fifo.empty());
  fifo.drain();
  EXPECT_EQ(fifo.size(), 0);
}

TEST(SpscFifo, OwnedRecordsAndCapacityChecks) {
  SpscFifo<std::unique_ptr<int>> owned(1);
  auto item = std::make_unique<int>(5);
  ASSERT_TRUE(owned.push(std::move(item)));
  auto refused = std::make_unique<int>(6);
  // std::move is only a cast; the push may take the pointer only once it knows there is room.
  EXPECT_FALSE(owned.push(std::move(refused)));
  ASSERT_NE(refused, nullptr);  // a refused record stays with the caller
  std::unique_ptr<int> out;
  ASSERT_TRUE(owned.pop(out));
  EXPECT_EQ(*out, 5);

  EXPECT_THROW(MidiEventFifo(-1), std::invalid_argument);
  // The largest 32-bit capacity is refused just like a negative one, whereas 0 is valid and gives
  // a queue that refuses the push.
  EXPECT_THROW(MidiEventFifo(std::numeric_limits<std::int32_t>::max()), std::invalid_argument);
  MidiEventFifo none(0);
  EXPECT_FALSE(none.push({}));
}

TEST(SpscFifo, PushAndPopAllocateNothing) {
  ParameterChangeFifo fifo(8);
  // The counter starts after the queue has been built, so the queue's own storage is not counted.
  Testing::AllocationCounter counter;
  ParameterChange out;
  for (int i = 0; i < 100; ++i) {
    fifo.push({i, 0.0, 0.0f});
    // One pop for three pushes soon fills the eight places, so refused pushes are covered as well.
    if (i % 3 == 0) fifo.pop(out);
  }
  fifo.drain();
  EXPECT_EQ(counter.count(), 0u);
}

// One producer and one consumer at full speed through a small queue: every
// accepted record arrives once and in order. Run under ThreadSanitizer too.
TEST(SpscFifoThreads, ProducerAndConsumerKeepOrderWithoutLossOrDuplicates) {
  constexpr int kRecords = 200000;
  // Small capacities make both queues fill up and wrap many times over the 200000 records.
  MidiEventFifo midi(16);
  ParameterChangeFifo changes(7);

  std::thread producer([&] {
    for (int i = 0; i < kRecords; ++i) {
      while (!midi.push({static_cast<double>(i), 0x90, 0, 60, 100})) std::this_thread::yield();
      while (!changes.push({i, 0.0, 0.0f})) std::this_thread::yield();
    }
  });

  int nextMidi = 0;
  int nextChange = 0;
  bool inOrder = true;
  while (nextMidi < kRecords || nextChange < kRecords) {
    MidiEvent event;
    ParameterChange change;
    bool progressed = false;
    // Both queues are polled on every turn. The producer alternates between them, so leaving one
    // full would block it and starve the other.
    if (midi.pop(event)) {
      // The &= keeps an earlier mismatch, and the counter advances whether or not the record
      // matches.
      inOrder &= event.time == static_cast<double>(nextMidi++);
      progressed = true;
    }
    if (changes.pop(change)) {
      inOrder &= change.parameter_index == nextChange++;
      progressed = true;
    }
    if (!progressed) std::this_thread::yield();
  }
  // The thread must be joined before it is destroyed, and the final checks then see queues that
  // nobody writes to.
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(nextMidi, kRecords);
  EXPECT_EQ(nextChange, kRecords);
  EXPECT_TRUE(midi.empty());
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
