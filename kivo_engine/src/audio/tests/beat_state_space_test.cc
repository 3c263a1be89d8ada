/*
 * Checks the states that beat intervals are divided into, and the bar states that repeat them once
 * per beat. The first test runs a table of interval ranges through BeatStateSpace and compares the
 * interval list, the state total and the layout of each interval's chain. The second uses one
 * BeatStateSpace as the reference and expects BarStateSpace, given the same range, to hold shifted
 * copies of it.
 */
#include "kivo_engine/src/audio/beat_state_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "kivo_engine/src/audio/bar_state_space.h"

namespace kivo {
namespace {

struct IntervalCase {
  double min_interval, max_interval;
  // May differ from count: the last case asks for 5 and gets 3.
  uint32_t num_intervals;
  size_t count;
  std::vector<uint32_t> head, tail;
  uint32_t states;
};

TEST(BeatStateSpaceTest, IntervalsFollowTheTempoRange) {
  const IntervalCase cases[] = {
      // 215 to 55 BPM at 100 fps, 60 tempi: geometric spacing.
      {6000.0 / 215, 6000.0 / 55, 60, 60, {28, 29, 30}, {105, 107, 109}, 3719},
      // Linear list, halves rounded away from zero: 2.5 -> 3, 5.5 -> 6.
      {2.5, 5.5, 0, 4, {3, 4}, {5, 6}, 18},
      // More tempi asked than integers in range: the linear list.
      {10.0, 12.0, 5, 3, {10}, {12}, 33},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.min_interval);
    const BeatStateSpace space(c.min_interval, c.max_interval, c.num_intervals);
    const std::vector<uint32_t>& iv = space.intervals();
    // A wrong length must stop the test here, since the head and tail slices below would otherwise
    // run past the list.
    ASSERT_EQ(iv.size(), c.count);
    EXPECT_EQ(space.num_intervals(), c.count);
    EXPECT_EQ(std::vector<uint32_t>(iv.begin(), iv.begin() + c.head.size()), c.head);
    EXPECT_EQ(std::vector<uint32_t>(iv.end() - c.tail.size(), iv.end()), c.tail);
    // With greater_equal an equal pair is a hit too, so reaching end() proves strict ascent.
    EXPECT_TRUE(std::adjacent_find(iv.begin(), iv.end(), std::greater_equal<uint32_t>()) == iv.end())
        << "intervals must ascend without duplicates";
    EXPECT_EQ(space.num_states(), c.states);
    EXPECT_EQ(space.num_states(), std::accumulate(iv.begin(), iv.end(), 0u));
    // Chains are contiguous and every state's position steps by 1/interval.
    for (size_t i = 0; i < iv.size(); ++i) {
      // Last states are inclusive, hence the + 1: an interval of 28 frames owns 28 states.
      EXPECT_EQ(space.last_states()[i] - space.first_states()[i] + 1, iv[i]);
      if (i > 0) {
        EXPECT_EQ(space.first_states()[i], space.last_states()[i - 1] + 1);
      }
      const uint32_t last = space.last_states()[i];
      EXPECT_EQ(space.state_intervals()[last], iv[i]);
      // The chain stops one step short of the next beat: 27/28 for interval 28.
      EXPECT_NEAR(space.state_positions()[last], 1.0 - 1.0 / iv[i], 1e-12);
      EXPECT_EQ(space.state_positions()[space.first_states()[i]], 0.0);
    }
  }
}

TEST(BarStateSpaceTest, StacksOneBeatSpacePerBeat) {
  const BeatStateSpace beat(6000.0 / 215, 6000.0 / 55, 60);
  for (uint32_t beats : {4u, 3u}) {
    SCOPED_TRACE(beats);
    const BarStateSpace bar(beats, 6000.0 / 215, 6000.0 / 55, 60);
    EXPECT_EQ(bar.GetNumStates(), beats == 4 ? 14876u : 11157u);
    ASSERT_EQ(bar.first_states().size(), beats * beat.num_intervals());
    ASSERT_EQ(bar.state_positions().size(), bar.GetNumStates());
    for (uint32_t b = 0; b < beats; ++b) {
      for (uint32_t i = 0; i < beat.num_intervals(); ++i) {
        // Intervals run fastest within a beat: with 60 of them, beat 1 starts at k = 60, its
        // states shifted by 3719.
        const uint32_t k = b * beat.num_intervals() + i;
        EXPECT_EQ(bar.first_states()[k], beat.first_states()[i] + b * beat.num_states());
        EXPECT_EQ(bar.last_states()[k], beat.last_states()[i] + b * beat.num_states());
      }
    }
    for (uint32_t s = 0; s < bar.GetNumStates(); ++s) {
      // State 3719 is the first of beat 1, so its position must lie in [1, 2).
      const uint32_t b = s / beat.num_states();
      const double p = bar.state_positions()[s];
      ASSERT_TRUE(p >= b && p < b + 1) << "state " << s;
      ASSERT_EQ(bar.state_intervals()[s], beat.state_intervals()[s % beat.num_states()]);
    }
  }
}

}  // namespace
}  // namespace kivo
