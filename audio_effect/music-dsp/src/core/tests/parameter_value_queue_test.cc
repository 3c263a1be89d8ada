/*
 * Checks the queue of timed values for one parameter: points go in by non-decreasing time, and
 * getValueAt interpolates between them. The plain add stops at the fixed capacity, the growing add
 * extends it, and both keep the time order. Reading a value needs at least one point.
 */
#include "music_dsp/core/parameter_value_queue.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

TEST(ParameterValueQueue, InterpolatesBetweenPoints) {
  ParameterValueQueue queue(4);
  ASSERT_TRUE(queue.addPoint({0.0, 0.0f}));
  ASSERT_TRUE(queue.addPoint({100.0, 1.0f}));
  const struct {
    // Outside the points the nearest end value holds: -5.0 gives the first value and 200.0 the
    // last.
    double t;
    float expected;
  } cases[] = {{-5.0, 0.0f}, {0.0, 0.0f},   {25.0, 0.25f},
               {50.0, 0.5f}, {100.0, 1.0f}, {200.0, 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(queue.getValueAt(c.t), c.expected) << c.t;
}

TEST(ParameterValueQueue, StepAtEqualTimes) {
  // Two points at the same time form a step: the later one holds from there.
  ParameterValueQueue queue(4);
  queue.addPoint({0.0, 0.0f});
  queue.addPoint({10.0, 0.2f});
  queue.addPoint({10.0, 0.8f});
  // Before the step the ramp aims at the first of the two equal-time points: halfway from 0.0 to
  // 0.2 is 0.1.
  EXPECT_FLOAT_EQ(queue.getValueAt(5.0), 0.1f);
  EXPECT_FLOAT_EQ(queue.getValueAt(10.0), 0.8f);
  EXPECT_FLOAT_EQ(queue.getValueAt(11.0), 0.8f);
}

TEST(ParameterValueQueue, RefusesRepeatsEarlierPointsAndOverflow) {
  ParameterValueQueue queue(2);
  EXPECT_EQ(queue.parameter_index, -1);
  EXPECT_TRUE(queue.addPoint({4.0, 0.5f}));
  // Only an exact repeat is refused at an equal time; 0.6 at 4.0 is accepted below because its
  // value differs.
  EXPECT_FALSE(queue.addPoint({4.0, 0.5f}));
  EXPECT_FALSE(queue.addPoint({3.0, 0.1f}));
  EXPECT_TRUE(queue.addPoint({4.0, 0.6f}));
  EXPECT_FALSE(queue.addPoint({5.0, 0.7f}));  // full
  EXPECT_EQ(queue.points.size(), 2u);

  // Growing does not relax the order: 1.0 lies before the last point at 4.0.
  EXPECT_FALSE(queue.addPointGrowing({1.0, 0.7f}));
  EXPECT_TRUE(queue.addPointGrowing({5.0, 0.7f}));
  // The capacity grows by 512 points at once, not by one.
  EXPECT_EQ(queue.points.capacity(), 2u + 512u);
  EXPECT_EQ(ParameterValueQueue().points.capacity(), 2048u);
}

TEST(ParameterValueQueue, EmptyQueueIsAnError) {
  ParameterValueQueue queue(2);
  EXPECT_THROW(queue.getValueAt(0.0), std::out_of_range);
  try {
    // Unlike std::vector, where back on an empty vector is undefined, this container throws.
    queue.points.back();
    FAIL() << "back of an empty point list";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "FixedCapacityVector::at: out_of_range");
  }
}

TEST(ParameterValueQueue, PointsInRangeIncludeBothEnds) {
  ParameterValueQueue queue(8);
  for (double t : {0.0, 10.0, 20.0, 30.0}) queue.addPoint({t, static_cast<float>(t)});
  auto range = queue.getPointsInRange(10.0, 20.0);
  ASSERT_EQ(range.second - range.first, 2);
  EXPECT_EQ(range.first->time, 10.0);
  // A range whose start lies after its end comes back empty rather than swapped.
  auto reversed = queue.getPointsInRange(30.0, 0.0);
  EXPECT_EQ(reversed.first, reversed.second);
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
