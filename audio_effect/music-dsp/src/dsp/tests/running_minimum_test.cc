// The running minimum against a direct search of the window, through window
// changes (a longer window fills as values arrive, a shorter one drops the
// oldest at once), and without allocating once sized.
#include "music_dsp/dsp/running_minimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(RunningMinimum, MatchesADirectSearchThroughWindowChanges) {
  RunningMinimum minimum;
  minimum.setCapacity(64);
  std::vector<float> pushed;
  pushed.reserve(8 * 300);
  std::uint32_t seed = 7;
  // Window lengths in turn, each for 300 values: growing, shrinking, the
  // extremes, and values repeating (ties) in the second half.
  const int windows[] = {1, 5, 64, 3, 40, 1, 17, 100};
  std::size_t reach = 0;  // how many of the newest values the window holds
  kivo_test::AllocationCounter counter;
  for (const int window : windows) {
    minimum.setWindow(window);
    const int expectedWindow = std::min(window, 64);
    ASSERT_EQ(minimum.getWindow(), expectedWindow);
    reach = std::min<std::size_t>(reach, expectedWindow);
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float value = static_cast<float>((seed >> 24) % (i < 150 ? 256 : 4));
      pushed.push_back(value);
      reach = std::min<std::size_t>(reach + 1, expectedWindow);
      const float expected =
          *std::min_element(pushed.end() - static_cast<long>(reach), pushed.end());
      ASSERT_EQ(minimum.push(value), expected) << window << " " << i;
    }
  }
  EXPECT_EQ(counter.stop(), 0u);
  minimum.reset();
  EXPECT_EQ(minimum.push(9.0f), 9.0f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
