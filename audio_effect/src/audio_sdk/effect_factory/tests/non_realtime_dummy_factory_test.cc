/*
 * Checks that the maker answers a real factory whose create yields nothing, and that the map
 * passed in stays without entries.
 */
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_dummy_factory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(NonRealtimeDummyFactoryTest, MakesNothingAndCountsNothing) {
  std::map<std::string, uint64_t> registry;
  auto factory = createNonRealtimeDummyFactory(registry);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->create(44100, 2), nullptr);
  EXPECT_TRUE(registry.empty());
}

}  // namespace
