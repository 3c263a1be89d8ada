#include "kivo_engine/src/audio/aec/swap_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kivo {
namespace {

TEST(SwapQueue, KeepsTheFirstFiftyInOrderAndSwapsRatherThanCopies) {
  SwapQueue queue(std::vector<float>(3, 0.f));
  ASSERT_EQ(queue.slots(), 50u);
  for (int i = 0; i < 51; ++i) {
    std::vector<float> block(3, static_cast<float>(i));
    EXPECT_EQ(queue.Insert(&block), i < 50) << i;
    // A taken block comes back as the slot's old vector; a refused one as it was.
    EXPECT_EQ(block, std::vector<float>(3, i < 50 ? 0.f : 50.f)) << i;
  }
  EXPECT_EQ(queue.size(), 50u);
  std::vector<float> out(3);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(queue.Remove(&out)) << i;
    EXPECT_EQ(out, std::vector<float>(3, static_cast<float>(i)));
  }
  const std::vector<float> before = out;
  EXPECT_FALSE(queue.Remove(&out));
  EXPECT_EQ(out, before);
}

// One producer and one consumer thread: every block arrives once, in order,
// intact, whether the queue runs full or empty on the way.
TEST(SwapQueueThreads, ProducerAndConsumerLoseOrRepeatNothing) {
  constexpr int kBlocks = 20000;
  constexpr size_t kLength = 16;
  SwapQueue queue(std::vector<float>(kLength, 0.f));
  std::thread producer([&queue] {
    std::vector<float> block(kLength);
    for (int i = 0; i < kBlocks; ++i) {
      for (size_t k = 0; k < kLength; ++k) block[k] = static_cast<float>(i) + 0.001f * k;
      while (!queue.Insert(&block)) std::this_thread::yield();
    }
  });
  std::vector<float> block(kLength);
  int next = 0, broken = 0;
  while (next < kBlocks) {
    if (!queue.Remove(&block)) {
      std::this_thread::yield();
      continue;
    }
    for (size_t k = 0; k < kLength; ++k) {
      if (block[k] != static_cast<float>(next) + 0.001f * k) ++broken;
    }
    ++next;
  }
  producer.join();
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.Remove(&block));
}

}  // namespace
}  // namespace kivo
