/*
 * Checks a container that sorts parameter changes into one queue of timed points per parameter
 * index. The plain add works within the reserved slots and points and returns false when there is
 * no room, while the growing add goes past both bounds. An index limit set through
 * sizeForParameters binds both kinds of add.
 */
#include "music_dsp/core/parameter_changes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

TEST(ParameterChanges, OneQueuePerParameterInOrderOfFirstUse) {
  // Index 7 comes first and takes slot 0; its second change joins that queue, so three changes
  // fill only two slots.
  ParameterChanges changes(4, {{7, 0.0, 0.1f}, {2, 1.0, 0.2f}, {7, 3.0, 0.3f}});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.at(0).parameter_index, 7);
  EXPECT_EQ(changes.at(0).points.size(), 2u);
  EXPECT_EQ(changes.at(1).parameter_index, 2);
  EXPECT_FLOAT_EQ(changes.at(0).points.back().value, 0.3f);
}

TEST(ParameterChanges, FullSlotsRefuseNewParametersOnly) {
  ParameterChanges changes(ParameterChanges::kBlockCapacity);
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(changes.addParameterChange({i, 0.0, 0.5f}));
  EXPECT_FALSE(changes.addParameterChange({512, 0.0, 0.5f}));
  // Parameter 3 already owns a queue, so it needs no free slot and is accepted although 512 was
  // just refused.
  EXPECT_TRUE(changes.addParameterChange({3, 1.0, 0.5f}));
  EXPECT_EQ(changes.size(), 512u);

  // A block queue holds 64 points.
  for (int t = 2; t <= 63; ++t) ASSERT_TRUE(changes.addParameterChange({3, double(t), 0.5f}));
  // Parameter 3 now holds points at 0.0, 1.0 and 2.0 to 63.0, which makes 64, so the next one is
  // refused.
  EXPECT_FALSE(changes.addParameterChange({3, 64.0, 0.5f}));

  // Growing adds both a 513th queue and a 65th point to the queue of parameter 3.
  EXPECT_TRUE(changes.addParameterChangeGrowing({512, 0.0, 0.5f}));
  EXPECT_TRUE(changes.addParameterChangeGrowing({3, 64.0, 0.5f}));
  EXPECT_EQ(changes.size(), 513u);
}

// Sized for a graph's parameters: one queue per index below the limit (at
// most 512), every such index taken, every other refused.
TEST(ParameterChanges, SizedForParametersTakesExactlyThoseIndices) {
  const struct {
    std::int32_t limit;
    std::size_t queues;
  } cases[] = {{0, 0}, {1, 1}, {41, 41}, {100000, 512}};
  for (const auto& c : cases) {
    ParameterChanges changes(ParameterChanges::kBlockCapacity);
    changes.sizeForParameters(c.limit);
    EXPECT_EQ(changes.capacity(), c.queues) << c.limit;
    EXPECT_EQ(changes.getIndexLimit(), c.limit);
    // The limit is exclusive: with 41, index 40 is the last one taken and 41 the first refused.
    // With 0, no index is taken at all.
    for (const std::int32_t refused : {-1, c.limit, c.limit + 7, INT32_MIN}) {
      EXPECT_FALSE(changes.addParameterChange({refused, 0.0, 0.5f})) << c.limit << " " << refused;
      // Growing lifts the capacity, not the index limit, so the same indices stay refused here.
      EXPECT_FALSE(changes.addParameterChangeGrowing({refused, 0.0, 0.5f})) << c.limit;
    }
    const std::int32_t taken = std::min<std::int32_t>(c.limit, 512);
    for (std::int32_t i = 0; i < taken; ++i) {
      // Indices run down from the top. With a limit of 100000 the first is 99999, which shows that
      // an index may lie far above the number of queues.
      ASSERT_TRUE(changes.addParameterChange({c.limit - 1 - i, 0.0, 0.5f})) << c.limit << " " << i;
    }
    EXPECT_EQ(changes.size(), c.queues);
  }
}

TEST(ParameterChanges, ClearReleasesQueuesForReuse) {
  // Both slots are in use before the clear, so the later add for parameter 9 succeeds only if
  // clear has freed one.
  ParameterChanges changes(2, {{1, 0.0, 0.1f}, {1, 5.0, 0.2f}, {2, 0.0, 0.3f}});
  changes.clear();
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(changes.addParameterChange({9, 1.0, 0.9f}));
  // The reused slot starts without the old parameter's points.
  EXPECT_EQ(changes.at(0).parameter_index, 9);
  EXPECT_EQ(changes.at(0).points.size(), 1u);
  // The only point lies at 1.0, and earlier times take the first point's value. A leftover point
  // at 0.0 would give 0.1 instead.
  EXPECT_FLOAT_EQ(changes.at(0).getValueAt(0.0), 0.9f);
}

TEST(ParameterChanges, TextForm) {
  std::ostringstream text;
  // The comparison is exact, layout included. Numbers use default stream formatting, so 0.0 prints
  // as 0 and 1.0f as 1.
  text << ParameterChanges(4, {{1, 0.0, 0.5f}, {1, 2.0, 0.25f}, {4, 1.0, 1.0f}});
  EXPECT_EQ(text.str(),
            "[\n"
            "    {\n"
            "        \"parameter_index\": 1\n"
            "        \"points\": [\n"
            "            [0, 0.5],\n"
            "            [2, 0.25]\n"
            "        ]\n"
            "    }\n"
            "    {\n"
            "        \"parameter_index\": 4\n"
            "        \"points\": [\n"
            "            [1, 1]\n"
            "        ]\n"
            "    }\n"
            "]\n");
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
