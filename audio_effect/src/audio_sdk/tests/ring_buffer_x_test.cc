/*
 * Checks the ring buffer through its public calls: sizing, overwriting when full, reading short,
 * resizing with samples inside, and bulk copies against single ones. Most tests push consecutive
 * numbers, so a lost, repeated or misplaced sample shows up as a wrong value on the way out. The
 * bulk test drives two rings with the same samples and compares them after each step.
 */
#include "audio_effect/src/audio_sdk/ring_buffer_x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::RingBufferX;

// Zero passes as a power of two, and its next column goes unchecked. For 0x80000001 the expected
// result is 0, since the next power, 2^32, does not fit in 32 bits.
TEST(RingBufferX, PowerOfTwoHelpers) {
  const struct {
    uint32_t value;
    bool power;
    uint32_t next;
  } cases[] = {{0, true, 0},      {1, true, 1},         {2, true, 2},
               {3, false, 4},     {1000, false, 1024},  {65536, true, 65536},
               {65537, false, 131072}, {0x80000001u, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ostrel::isPowerOfTwo(c.value), c.power) << c.value;
    if (c.value != 0) {
      EXPECT_EQ(ostrel::nextPowerOfTwo(c.value), c.next) << c.value;
    }
  }
}

TEST(RingBufferX, SetSizeRoundsUpAndCaps) {
  PrintLogCapture log;
  RingBufferX ring;
  EXPECT_EQ(ring.capacity(), 1024u);
  ring.setSize(1000);
  EXPECT_EQ(ring.capacity(), 1024u);
  ring.setSize(65536);
  EXPECT_EQ(ring.capacity(), 65536u);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());
  // Rounding up would give 131072, so the cap decides the result here. The two earlier sizes must
  // log nothing, which is why exactly one line is expected afterwards.
  ring.setSize(70000);
  EXPECT_EQ(ring.capacity(), 65536u);
  ASSERT_EQ(PrintLogCapture::Lines().size(), 1u);
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 5);
  EXPECT_EQ(PrintLogCapture::Lines()[0].text,
            "ringbuffer size is too large, use the max_size as size.");
}

TEST(RingBufferX, FullRingOverwritesOldest) {
  RingBufferX ring(4);
  // Six pushes into four places drop 1 and 2. After 3 is popped, a read of ten gets only 4, 5 and
  // 6 and must leave the rest of the output at its -1 filler.
  for (int i = 1; i <= 6; ++i) ring.push(static_cast<float>(i));
  EXPECT_TRUE(ring.isFull());
  EXPECT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.pop(), 3.0f);
  std::vector<float> out(10, -1.0f);
  EXPECT_EQ(ring.read(kivocore::span<float>(out)), 3u);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[2], 6.0f);
  EXPECT_EQ(out[3], -1.0f);
  EXPECT_TRUE(ring.isEmpty());
  EXPECT_EQ(ring.pop(), 0.0f);
}

TEST(RingBufferX, SizeAcrossCounterWrap) {
  RingBufferX ring(8);
  // Five rounds write 25 samples in total, more than the 16 at which the counters wrap, so a size
  // taken as a plain difference would fail in a later round.
  for (int round = 0; round < 5; ++round) {  // counters wrap at 16
    const std::vector<float> block{1, 2, 3, 4, 5};
    ring.write(block);
    EXPECT_EQ(ring.size(), 5u);
    ring.discard(2);
    EXPECT_EQ(ring.size(), 3u);
    ring.clear();
    EXPECT_TRUE(ring.isEmpty());
  }
}

TEST(RingBufferX, GrowingKeepsStoredSamplesInOrder) {
  RingBufferX ring(8);
  for (int i = 0; i < 14; ++i) ring.push(static_cast<float>(i));  // wrapped: holds 6..13
  ring.setSize(32);
  EXPECT_EQ(ring.capacity(), 32u);
  ASSERT_EQ(ring.size(), 8u);
  for (int i = 14; i < 20; ++i) ring.push(static_cast<float>(i));
  for (int i = 6; i < 20; ++i) EXPECT_EQ(ring.pop(), static_cast<float>(i));
  // Shrinking keeps the newest samples.
  for (int i = 0; i < 10; ++i) ring.push(static_cast<float>(i));
  // Ten samples are stored at this point, 0 to 9, and the smaller ring keeps 6 to 9.
  ring.setSize(4);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.pop(), 6.0f);
}

// Run copies against the one-sample operations: every pair of write and
// read lengths (within, across the end of the storage, overfilling, more
// than the capacity) leaves both rings with the same samples in the same
// order.
TEST(RingBufferX, RunCopiesMatchSampleBySample) {
  const struct {
    uint32_t write, read;
  } steps[] = {{5, 3}, {7, 0}, {2, 9}, {16, 1}, {40, 4}, {3, 3}, {11, 15}, {8, 2}, {0, 0}, {13, 6}};
  RingBufferX runs(16), single(16);
  // Counting up from 1 keeps real samples apart from the -1 filler and from the 0 that an empty
  // pop returns.
  float next = 1.0f;
  for (int round = 0; round < 6; ++round) {  // the counters wrap several times
    for (const auto& step : steps) {
      std::vector<float> block(step.write);
      for (float& x : block) x = next++;
      runs.write(block);
      for (float x : block) single.push(x);
      ASSERT_EQ(runs.size(), single.size());

      std::vector<float> out(step.read, -1.0f);
      const uint32_t got = runs.read(kivocore::span<float>(out));
      ASSERT_EQ(got, std::min(step.read, single.size()));
      for (uint32_t i = 0; i < step.read; ++i) {
        // The single ring is popped only for samples that the bulk read delivered, so both rings
        // give up the same number.
        ASSERT_EQ(out[i], i < got ? single.pop() : -1.0f) << step.write << "/" << step.read;
      }
      ASSERT_EQ(runs.size(), single.size());
    }
    // The first round ends with 10 samples stored, so after this the second starts with 7 rather
    // than on an empty ring.
    runs.discard(3);
    single.discard(3);
  }
}

TEST(RingBufferX, ZeroCapacityStoresNothing) {
  RingBufferX ring(0);
  ring.push(1.0f);
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.pop(), 0.0f);
}

}  // namespace
