// The one source file of the music-DSP test program that replaces the
// allocation functions for the shared counter.
#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common_util/testing/allocation_counter_hooks.h"

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

namespace {

TEST(AllocationCounter, SeesAllocationsOfThisThreadOnly) {
  AllocationCounter counter;
  EXPECT_EQ(counter.count(), 0u);
  auto owned = std::make_unique<int>(3);
  std::vector<float> grown(100);
  EXPECT_EQ(counter.count(), 2u);
}

TEST(AllocationCounter, IgnoresOtherThreads) {
  std::atomic<bool> go{false};
  std::thread other([&go] {
    while (!go.load()) {
    }
    std::vector<int> elsewhere(10);
  });
  AllocationCounter counter;
  go.store(true);
  other.join();
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.stop(), 0u);
  std::vector<int> after_stop(10);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
