/*
 * Checks the bounded queue spscqueue, first on one thread for capacity, size, wrap-around and
 * element lifetime, then with one producer and one consumer thread. The consumer side looks at the
 * oldest element through front, which gives null on an empty queue, and then removes it with pop.
 */
#include "audio_effect/src/include/framework/spscqueue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SpscQueue, CapacityBelowTwoThrows) {
  for (size_t capacity : {0u, 1u}) {
    try {
      spscqueue<int> queue(capacity);
      FAIL() << capacity;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "size < 2");
    }
  }
}

TEST(SpscQueue, HoldsCapacityMinusOne) {
  // One slot stays free, so capacity 2 holds a single element, and a smaller queue could hold
  // none.
  spscqueue<int> two(2);
  EXPECT_TRUE(two.try_push(1));
  EXPECT_FALSE(two.try_push(2));
  EXPECT_EQ(*two.front(), 1);
  two.pop();
  EXPECT_EQ(two.front(), nullptr);
}

TEST(SpscQueue, SizeAcrossIndexWrap) {
  spscqueue<int> queue(10);
  // Seven rounds push 21 elements through 10 slots. In the last round the two elements left after
  // the first pop lie in slots 9 and 0, on both sides of the wrap.
  for (int round = 0; round < 7; ++round) {  // the indices wrap past 10
    queue.push(round);
    queue.push(round + 1);
    queue.push(round + 2);
    queue.pop();
    EXPECT_EQ(queue.size(), 2u) << round;
    EXPECT_EQ(*queue.front(), round + 1);
    queue.pop();
    queue.pop();
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(SpscQueue, IndicesOnSeparateLinesAndElementsDestroyed) {
  auto tracked = std::make_shared<int>(7);
  {
    spscqueue<std::shared_ptr<int>> queue(4);
    // Where a shared_ptr takes 16 bytes, 8 spacer elements cover 128 bytes, the same as the
    // alignment checked next.
    EXPECT_EQ(spscqueue<std::shared_ptr<int>>::kSpacer, 8u);
    EXPECT_GE(alignof(spscqueue<std::shared_ptr<int>>), 128u);
    queue.push(tracked);
    queue.push(tracked);
    queue.pop();
    queue.push(tracked);
    // One local pointer and two queued copies; the popped element gave up its share at once.
    EXPECT_EQ(tracked.use_count(), 3);
  }
  EXPECT_EQ(tracked.use_count(), 1);  // the destructor popped what was left
}

// One producer and one consumer over a small queue, so that both the full and
// the empty case race: every element arrives once, in order, whole.
TEST(SpscQueueThreads, TwoThreadsLoseNothingAndKeepOrder) {
  constexpr int kCount = 100000;
  spscqueue<std::string> queue(8);
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      // The text has at least 33 characters, more than common string implementations store inline,
      // so the elements own heap memory. It is built once per element, so a failed try_push must
      // leave it intact for the retry.
      std::string value = "element " + std::to_string(i) + std::string(24, 'x');
      while (!queue.try_push(value)) std::this_thread::yield();
    }
  });
  int expected = 0;
  bool in_order = true;
  while (expected < kCount) {
    std::string* value = queue.front();
    if (value == nullptr) {
      std::this_thread::yield();
      continue;
    }
    // A mismatch just sets a flag, because leaving the loop early would leave the producer
    // spinning on a full queue.
    if (*value != "element " + std::to_string(expected) + std::string(24, 'x')) in_order = false;
    // value points into the queue, so it must not be used after this.
    queue.pop();
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.front(), nullptr);
}

}  // namespace
