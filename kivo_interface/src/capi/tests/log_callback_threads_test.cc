// A host that swaps or removes its log callback while other threads log:
// once KIVOCoreLogConfig has returned, the callback it replaced is never
// called again, so a host may free what that callback uses. Run under
// ThreadSanitizer by the suites named "Threads".
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivocore/kivo_core.h"

namespace {

// The callback the main thread is installing (0 none, 1 A, 2 B), set before
// KIVOCoreLogConfig, and the one it installed, set after it returned.
std::atomic<int> g_pending{0};
std::atomic<int> g_installed{0};
std::atomic<int> g_late{0};
std::atomic<long> g_calls{0};

// A call still running after the swap away from its callback returned is
// late: it checks on its way out, after a pause that widens the window.
// The one being installed is read first: once the main thread has moved on
// to the next swap, the one it installed is already stored.
template <int kId>
void callback(const char*, int) {
  ++g_calls;
  std::this_thread::yield();
  const int pending = g_pending.load();
  if (pending != kId && g_installed.load() != kId) ++g_late;
}

TEST(LogCallbackThreads, AReplacedCallbackIsNeverCalledAfterTheSwapReturns) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      float sample = 0.0f;
      float* channel = &sample;
      audioBuffer buffer = {1, 1, 0, &channel};
      audioBlock block = {50, 1, &buffer};
      while (!stop.load()) {
        // A process call's line waits for the next other call, which
        // delivers it and logs its own.
        KIVOCoreProcess(nullptr, &block, &block);
        KIVOCoreSetProperty(nullptr, 0, nullptr);
      }
    });
  }
  const KIVOCoreLogCallback callbacks[] = {nullptr, callback<1>, callback<2>};
  for (int swap = 0; swap < 60000; ++swap) {
    const int next = (swap + 1) % 3;
    g_pending.store(next);
    ASSERT_EQ(KIVOCoreLogConfig(callbacks[next]), 0);
    g_installed.store(next);
  }
  stop.store(true);
  for (std::thread& t : loggers) t.join();
  KIVOCoreLogConfig(nullptr);
  EXPECT_GT(g_calls.load(), 0);
  EXPECT_EQ(g_late.load(), 0);
}

}  // namespace
