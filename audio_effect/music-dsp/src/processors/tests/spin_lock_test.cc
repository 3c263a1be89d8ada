#include "music_dsp/processors/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

TEST(SpinLock, TryLockFailsWhileHeldAndAFailedGuardLeavesTheLockToItsOwner) {
  SpinLock lock;
  {
    ScopedTryLock first(lock);
    ASSERT_TRUE(first.owns());
    {
      ScopedTryLock second(lock);
      EXPECT_FALSE(second.owns());
    }
    // The failed guard's destructor must not have unlocked the owner's lock.
    EXPECT_FALSE(lock.try_lock());
  }
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(SpinLockThreads, SpinningLockersNeverOverlap) {
  SpinLock lock;
  int counter = 0;  // plain int: any overlap is a data race TSan reports
  constexpr int kTurns = 20000;
  auto work = [&] {
    for (int i = 0; i < kTurns; ++i) {
      ScopedSpinLock guard(lock);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2 * kTurns);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
