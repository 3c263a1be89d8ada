#include "kivo_engine/src/audio/aec/block_fifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kivo {
namespace {

std::vector<float> Ramp(size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(BlockFifo, PushAndPopWrapAndRefuseWhatDoesNotFit) {
  BlockFifo fifo(10);
  std::vector<float> out(4);
  EXPECT_FALSE(fifo.Pop(out));
  ASSERT_TRUE(fifo.Push(Ramp(7, 0)));
  EXPECT_FALSE(fifo.Push(Ramp(4, 100)));  // 11 > 10: nothing written
  EXPECT_EQ(fifo.count(), 7u);
  ASSERT_TRUE(fifo.Pop(out));
  EXPECT_EQ(out, Ramp(4, 0));
  ASSERT_TRUE(fifo.Push(Ramp(6, 7)));  // wraps at 10
  std::vector<float> rest(9);
  ASSERT_TRUE(fifo.Pop(rest));
  EXPECT_EQ(rest, Ramp(9, 4));
  EXPECT_EQ(fifo.count(), 0u);
}

TEST(BlockFifo, AlignedReaderRereadsPoppedSamples) {
  BlockFifo fifo(16);
  std::vector<float> frame(4), aligned(4);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(fifo.Push(Ramp(4, 4.f * k)));
    ASSERT_TRUE(fifo.Pop(frame));
  }
  // The reader stands at 12; eight samples back is sample 4.
  EXPECT_EQ(fifo.SetAlignedOffset(-8), -8);
  fifo.ReadAligned(aligned);
  EXPECT_EQ(aligned, Ramp(4, 4));
  fifo.ReadAligned(aligned);
  EXPECT_EQ(aligned, Ramp(4, 8));
  EXPECT_EQ(fifo.count(), 0u);  // the aligned reader never counts
  fifo.Clear();
  EXPECT_EQ(fifo.count(), 0u);
  EXPECT_FALSE(fifo.Pop(frame));
}

// An offset reaching behind the history the ring still holds would land on
// samples written since (or, beyond the capacity and the reader's position,
// on a negative index): it is clamped to the oldest sample held, and one
// ahead of the writer to the newest.
TEST(BlockFifo, AnOffsetBeyondTheHeldHistoryIsClamped) {
  struct Case {
    int64_t offset, used;
    float first;  // first sample the aligned reader then gives (ahead of
                  // the writer: the slot it fills next, still holding 10)
  };
  // Capacity 20, samples 0 .. 29 written, 0 .. 27 popped: 2 waiting, so
  // the ring holds 10 .. 29 and the reader stands at 28.
  const Case cases[] = {{-18, -18, 10}, {-54 * 160, -18, 10}, {-19, -18, 10},
                        {-3, -3, 25},   {2, 2, 10},            {40, 2, 10}};
  for (const Case& c : cases) {
    BlockFifo fifo(20);
    std::vector<float> popped(14);
    ASSERT_TRUE(fifo.Push(Ramp(15, 0)));
    ASSERT_TRUE(fifo.Pop(popped));
    ASSERT_TRUE(fifo.Push(Ramp(15, 15)));
    ASSERT_TRUE(fifo.Pop(popped));
    ASSERT_EQ(fifo.count(), 2u);
    EXPECT_EQ(fifo.SetAlignedOffset(c.offset), c.used) << c.offset;
    std::vector<float> one(1);
    fifo.ReadAligned(one);
    EXPECT_EQ(one[0], c.first) << c.offset;
  }
}

}  // namespace
}  // namespace kivo
