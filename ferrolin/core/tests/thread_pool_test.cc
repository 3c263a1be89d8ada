/*
 * Checks that a parallel loop hands each index to its body exactly once, however the range is cut
 * and whichever threads take part. Two bodies serve as probes: one records ranges and thread ids,
 * the other counts visits per index. The tests go from exact stripe and chunk arithmetic, through
 * loops that must stay on the calling thread, to random, concurrent and short-lived use. A
 * network's thread count is set before its first loop, since the first count above one is the one
 * it keeps.
 */
#include "ferrolin/core/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "ferrolin/core/net.h"
#include "ferrolin/core/parallel_loop.h"

namespace ferrolin {
namespace {

// Records every range it is called with, and the calling threads.
class RecordingBody : public ThreadLoopBody {
 public:
  // Stripes may run on several threads at once, so the lock guards both vectors; they are mutable
  // because the call operator is const.
  void operator()(const Range& r) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(r.start, r.end);
    threads_.push_back(std::this_thread::get_id());
  }
  // Threads finish in no fixed order, so ranges are sorted before comparing. No lock is taken
  // here: call it after the loop has returned.
  std::vector<std::pair<int, int>> Sorted() const {
    std::vector<std::pair<int, int>> c = calls_;
    std::sort(c.begin(), c.end());
    return c;
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<int, int>> calls_;
  mutable std::vector<std::thread::id> threads_;
};

// Counts the visits of every index.
class CountingBody : public ThreadLoopBody {
 public:
  explicit CountingBody(int n) : visits_(static_cast<size_t>(n)) {}
  void operator()(const Range& r) const override {
    for (int i = r.start; i < r.end; ++i) visits_[static_cast<size_t>(i)].fetch_add(1);
  }
  // False for a missed index (0) as well as a repeated one (2 or more); true when there are no
  // indices.
  bool EachOnce() const {
    for (const auto& v : visits_) {
      if (v.load() != 1) return false;
    }
    return true;
  }
  mutable std::vector<std::atomic<int>> visits_;
};

std::unique_ptr<Net> NetWith(int threads) {
  auto net = std::make_unique<Net>();
  net->SetNumThreads(threads);
  return net;
}

TEST(ParallelLoopThreads, StripeArithmetic) {
  auto net = NetWith(2);
  RecordingBody body;
  parallel_for(net.get(), body, Range(0, 10), 4);
  // Inner bounds are multiples of 10/4 with halves rounded up: 2.5 gives 3, 5 stays, 7.5 gives 8.
  EXPECT_EQ(body.Sorted(), (std::vector<std::pair<int, int>>{{0, 3}, {3, 5}, {5, 8}, {8, 10}}));

  RecordingBody each;
  parallel_for_default(net.get(), each, Range(0, 7));
  EXPECT_EQ(each.Sorted().size(), 7u);

  RecordingBody cut;
  // Ten stripes over three indices are cut down to three, so no stripe is empty.
  parallel_for(net.get(), cut, Range(5, 8), 10);
  EXPECT_EQ(cut.Sorted(), (std::vector<std::pair<int, int>>{{5, 6}, {6, 7}, {7, 8}}));
}

TEST(ParallelLoopThreads, InlineCases) {
  auto net = NetWith(4);
  auto single = NetWith(1);
  const struct { Net* net; Range range; int stripes; } cases[] = {
      {net.get(), Range(0, 100), 1},     // one stripe
      {single.get(), Range(0, 100), 8},  // one thread
      {nullptr, Range(0, 100), 8},       // a layer without a network
      {net.get(), Range(3, 4), 8},       // fewer than two indices
  };
  // Each case must give one call with the whole range, made on this very thread.
  for (const auto& c : cases) {
    RecordingBody body;
    parallel_for(c.net, body, c.range, c.stripes);
    ASSERT_EQ(body.calls_.size(), 1u);
    EXPECT_EQ(body.calls_[0], std::make_pair(c.range.start, c.range.end));
    EXPECT_EQ(body.threads_[0], std::this_thread::get_id());
  }
  RecordingBody none;
  // An empty range does not reach the body, not even as an empty call.
  parallel_for(net.get(), none, Range(2, 2), 4);
  EXPECT_TRUE(none.calls_.empty());
}

TEST(ParallelLoopThreads, NestedLoopRunsInline) {
  auto net = NetWith(3);
  struct Outer : ThreadLoopBody {
    Net* net;
    // Written from several outer stripes at once, hence atomic.
    mutable std::atomic<int> inner_calls{0};
    mutable std::atomic<bool> other_thread{false};
    void operator()(const Range& r) const override {
      for (int i = r.start; i < r.end; ++i) {
        // A fresh recorder per outer index keeps the recorded thread ids to this one nested loop.
        RecordingBody inner;
        parallel_for(net, inner, Range(0, 50), 5);
        inner_calls += static_cast<int>(inner.calls_.size());
        for (auto id : inner.threads_) {
          if (id != std::this_thread::get_id()) other_thread = true;
        }
      }
    }
  } outer;
  outer.net = net.get();
  parallel_for(net.get(), outer, Range(0, 6), 6);
  EXPECT_EQ(outer.inner_calls.load(), 6);  // one inline call per outer index
  EXPECT_FALSE(outer.other_thread.load());
}

TEST(ThreadPoolThreads, GuidedChunks) {
  ThreadPool pool;
  pool.SetNumThreads(4);
  RecordingBody body;
  ParallelJob job(&pool, &body, Range(0, 1000), 1000);
  // Run directly rather than through ParallelFor, so this thread takes every chunk and the calls
  // are recorded in order. The expected sizes are a sixteenth of what is left, rounded down:
  // 1000/16 is 62, 938/16 is 58, 880/16 is 55.
  job.Execute();
  ASSERT_GE(body.calls_.size(), 3u);
  EXPECT_EQ(body.calls_[0], std::make_pair(0, 62));
  EXPECT_EQ(body.calls_[1].second - body.calls_[1].first, 58);
  EXPECT_EQ(body.calls_[2].second - body.calls_[2].first, 55);
  EXPECT_EQ(body.calls_.back().second, 1000);

  pool.SetNumThreads(2);
  RecordingBody ones;
  ParallelJob small(&pool, &ones, Range(0, 4), 4);
  small.Execute();
  // Four calls for four indices: a chunk does not shrink below one index.
  EXPECT_EQ(ones.calls_.size(), 4u);
}

TEST(ThreadPoolThreads, ResizeFollowsTheThreadCount) {
  ThreadPool pool;
  EXPECT_EQ(pool.WorkerCount(), 0);  // no thread before the first loop
  pool.SetNumThreads(4);
  CountingBody body(100);
  pool.ParallelFor(Range(0, 100), body, 100);
  EXPECT_TRUE(body.EachOnce());
  // The calling thread is the fourth, so four threads need three workers.
  EXPECT_EQ(pool.WorkerCount(), 3);
  pool.SetNumThreads(1);
  EXPECT_EQ(pool.WorkerCount(), 0);
  pool.SetNumThreads(3);
  // Raising the count starts no thread by itself; the next loop does. Lowering it to 1 above took
  // effect at once.
  EXPECT_EQ(pool.WorkerCount(), 0);
  CountingBody again(100);
  pool.ParallelFor(Range(0, 100), again, 100);
  EXPECT_EQ(pool.WorkerCount(), 2);
  EXPECT_TRUE(again.EachOnce());
}

TEST(ParallelLoopThreads, RandomLoopsVisitEachIndexOnce) {
  std::vector<std::unique_ptr<Net>> nets;
  for (int t = 1; t <= 8; ++t) nets.push_back(NetWith(t));
  // The fixed seed makes a failing loop number reproducible.
  std::mt19937 rng(53);
  for (int loop = 0; loop < 10000; ++loop) {
    // Sizes run from 0 to 199, starts from -25 to 24 and stripes from -2 to 21, so empty ranges,
    // negative indices and stripe counts of zero or less are all possible.
    const int size = static_cast<int>(rng() % 200);
    const int start = static_cast<int>(rng() % 50) - 25;
    const int stripes = static_cast<int>(rng() % 24) - 2;
    Net* net = nets[rng() % nets.size()].get();
    CountingBody body(size);
    // Maps the range back to counters starting at 0: with start -25, index -25 counts in slot 0.
    struct Shifted : ThreadLoopBody {
      const CountingBody* inner;
      int start;
      void operator()(const Range& r) const override {
        (*inner)(Range(r.start - start, r.end - start));
      }
    } shifted;
    shifted.inner = &body;
    shifted.start = start;
    parallel_for(net, shifted, Range(start, start + size), stripes);
    ASSERT_TRUE(body.EachOnce()) << "loop " << loop;
  }
}

TEST(ParallelLoopThreads, TwoCallersShareOnePool) {
  auto net = NetWith(4);
  std::atomic<bool> ok{true};
  // Each loop has its own body on the caller's stack, so an index lost or run twice when the two
  // callers overlap shows up in that caller's counts.
  auto caller = [&] {
    for (int loop = 0; loop < 300; ++loop) {
      CountingBody body(257);
      parallel_for(net.get(), body, Range(0, 257), 16);
      if (!body.EachOnce()) ok = false;
    }
  };
  std::thread other(caller);
  caller();
  other.join();
  EXPECT_TRUE(ok.load());
}

TEST(ParallelLoopThreads, DestroyRightAfterALoop) {
  for (int i = 0; i < 50; ++i) {
    // The network is destroyed at the end of each round, straight after its loop, with 2 to 7
    // threads.
    auto net = NetWith(2 + i % 6);
    CountingBody body(64);
    parallel_for(net.get(), body, Range(0, 64), 64);
    ASSERT_TRUE(body.EachOnce());
  }
}

TEST(NetThreads, OnlyTheFirstEffectiveCountCreatesThePool) {
  Net net;
  // Counts of 0 and 1 create no pool and do not use up the one setting: 4 is still accepted
  // afterwards, and then 8 is ignored.
  for (int n : {0, 1}) {
    net.SetNumThreads(n);
    EXPECT_EQ(net.Pool(), nullptr);
    EXPECT_EQ(net.NumThreads(), 1);
  }
  net.SetNumThreads(4);
  net.SetNumThreads(8);
  EXPECT_EQ(net.NumThreads(), 4);
  ASSERT_NE(net.Pool(), nullptr);
  EXPECT_EQ(net.Pool()->NumThreads(), 4);
}

}  // namespace
}  // namespace ferrolin
