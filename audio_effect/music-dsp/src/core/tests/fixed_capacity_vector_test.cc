/*
 * Exercises a vector whose storage stays fixed while elements are added, and grows only on
 * request. The tests fill it, read past its count, erase from it and move from it, checking which
 * operations report failure by return value and which throw.
 */
#include "music_dsp/core/fixed_capacity_vector.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

TEST(FixedCapacityVector, FullVectorRefusesInsteadOfGrowing) {
  FixedCapacityVector<int> v(2);
  EXPECT_TRUE(v.push_back(1));
  // Taking a slot counts it as used at once; the caller then writes through the returned
  // reference.
  v.takeNextFreeSlot() = 2;
  EXPECT_TRUE(v.full());
  EXPECT_FALSE(v.push_back(3));
  EXPECT_THROW(v.takeNextFreeSlot(), std::out_of_range);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.capacity(), 2u);
  EXPECT_EQ(v.back(), 2);

  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), 2u);
  v.growCapacity();
  EXPECT_EQ(v.capacity(), 2u + FixedCapacityVector<int>::kGrowthStep);
}

TEST(FixedCapacityVector, CheckedAccess) {
  // The second argument does not add elements: the count starts at 0, so `back` throws.
  FixedCapacityVector<int> v(4, 7);
  try {
    v.back();
    FAIL() << "back of an empty vector";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "FixedCapacityVector::at: out_of_range");
  }
  v.push_back(1);
  EXPECT_THROW(v.at(1), std::out_of_range);  // a slot beyond the count
  EXPECT_EQ(v.at(0), 1);
}

TEST(FixedCapacityVector, EraseMovesLaterElementsDown) {
  FixedCapacityVector<int> v(4);
  for (int i : {1, 2, 3}) v.push_back(i);
  // The returned iterator points at the element that moved into the gap.
  auto next = v.erase(v.begin());
  EXPECT_EQ(*next, 2);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(1), 3);
  EXPECT_THROW(v.erase(v.end()), std::out_of_range);
}

TEST(FixedCapacityVector, MovedFromVectorIsEmpty) {
  FixedCapacityVector<int> v(4);
  v.push_back(5);
  FixedCapacityVector<int> moved(std::move(v));
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved.at(0), 5);
  EXPECT_EQ(v.size(), 0u);  // NOLINT: the moved-from state is what is tested
  // The storage left with the move, so there is no room to push.
  EXPECT_FALSE(v.push_back(1));
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
