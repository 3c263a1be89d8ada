/*
 * Checks seeking, reading and ownership of a stream over a memory block. Failed seeks still move
 * the position, to the nearer end of the block, and reads that meet the end return what is left.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ostrel {
namespace {

// One seek by offset and whence from start, with the return value and position expected after it.
struct SeekCase {
  int64_t start;
  int64_t offset;
  int32_t whence;
  int32_t result;
  int64_t position;
};

TEST(MemoryResourceStreamTest, SeeksClampToTheBlockAndReportFailure) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // With ten bytes, offset 3 from the end aims at 13, answers -1 and stops at 10; -5 from position
  // 2 aims at -3 and stops at 0. Whence 7 behaves as 0. The INT64 extremes check that an
  // overflowing sum still clamps to the right end.
  const SeekCase cases[] = {
      {0, 0, 2, 0, 10},   {0, 3, 2, -1, 10},  {5, -1, 0, -1, 0},
      {2, -5, 1, -1, 0},  {0, 4, 7, 0, 4},    {0, 11, 0, -1, 10},
      {3, 2, 1, 0, 5},    {0, -10, 2, 0, 0},  {0, -11, 2, -1, 0},
      {9, INT64_MAX, 1, -1, 10}, {0, INT64_MIN, 2, -1, 0},
  };
  for (const SeekCase& c : cases) {
    MemoryResourceStream stream(bytes, sizeof bytes, false);
    ASSERT_EQ(stream.seek(c.start, 0), 0);
    EXPECT_EQ(stream.seek(c.offset, c.whence), c.result)
        << c.start << " " << c.offset << " " << c.whence;
    EXPECT_EQ(stream.tell(), c.position) << c.start << " " << c.offset << " " << c.whence;
  }
}

TEST(MemoryResourceStreamTest, ReadsStopAtTheEnd) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemoryResourceStream stream(bytes, sizeof bytes, false);
  uint8_t out[8] = {};
  EXPECT_EQ(stream.read(out, 4), 4u);
  EXPECT_EQ(stream.tell(), 4);
  // Four bytes are gone, so a request for eight gets the last six.
  EXPECT_EQ(stream.read(out, 8), 6u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(stream.read(out, 8), 0u);
  EXPECT_EQ(stream.size(), 10u);
  EXPECT_EQ(stream.getPath(), "memory");
}

TEST(MemoryResourceStreamTest, EmptyBlockAcceptsOnlyTheStart) {
  MemoryResourceStream stream(nullptr, 0, false);
  uint8_t out[4];
  EXPECT_EQ(stream.read(out, 4), 0u);
  EXPECT_EQ(stream.seek(0, 0), 0);
  EXPECT_EQ(stream.seek(1, 0), -1);
  EXPECT_EQ(stream.seek(0, 2), 0);
  EXPECT_EQ(stream.tell(), 0);
}

TEST(MemoryResourceStreamTest, OwnedBlockIsFreedWithTheStream) {
  // LeakSanitizer reports the block if the stream does not free it.
  auto* block = new uint8_t[16]();
  MemoryResourceStream stream(block, 16, true);
  EXPECT_EQ(stream.size(), 16u);
}

}  // namespace
}  // namespace ostrel
