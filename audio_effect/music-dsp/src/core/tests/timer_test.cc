#include "music_dsp/core/timer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

using namespace std::chrono_literals;

TEST(Timer, RunsAtItsPeriodAndNotAfterStop) {
  std::atomic<int> calls{0};
  Timer timer([&calls] { ++calls; });
  timer.start(10.0);
  std::this_thread::sleep_for(100ms);
  timer.stop();
  const int afterStop = calls.load();
  // About ten runs; a loaded machine under the sanitizers may lose a few.
  EXPECT_GE(afterStop, 5);
  EXPECT_LE(afterStop, 12);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), afterStop);
}

TEST(Timer, DestructionWaitsForTheRunningCallback) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  {
    Timer timer([&] {
      entered = true;
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    timer.start(1.0);
    while (!entered) std::this_thread::yield();
  }
  EXPECT_TRUE(finished.load());
}

TEST(Timer, MovedRunningTimerKeepsRunningUnderItsNewOwner) {
  std::atomic<int> calls{0};
  Timer first([&calls] { ++calls; });
  first.start(1.0);
  Timer second(std::move(first));
  first.stop();  // the moved-from timer owns nothing any more
  const int before = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_GT(calls.load(), before);
  second.stop();
  const int stopped = calls.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), stopped);
}

TEST(Timer, RestartsAfterStop) {
  std::atomic<int> calls{0};
  Timer timer([&calls] { ++calls; });
  timer.start(1.0);
  timer.start(1.0);  // stops the first run before starting again
  std::this_thread::sleep_for(20ms);
  timer.stop();
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
