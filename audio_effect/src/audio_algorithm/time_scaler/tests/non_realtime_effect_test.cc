/*
 * Pins down what the effect interface answers when a subclass adds almost nothing, and what the
 * time-scaler factory records and builds. The first test calls the inherited defaults through a
 * base reference; the second shares one registry map between two factory creations, then builds an
 * effect from the first.
 */
#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_time_scaler_factory.h"

namespace ostrel {
namespace {

// Overrides only what the interface leaves without a body.
class MinimalEffect : public NonRealtimeEffect {
 public:
  const char* getName() override { return "minimal"; }
  int32_t process(std::vector<Bus>&, bool) override { return 0; }
  void reset() override {}
  // Must return a reference and has no Parameter to refer to, so every name throws.
  Parameter& getParameter(const std::string& name) override { throw std::invalid_argument(name); }
};

TEST(NonRealtimeEffectTest, BaseOperationsAnswerTheirDefaults) {
  MinimalEffect effect;
  NonRealtimeEffect& base = effect;
  std::vector<Bus> buses;
  EXPECT_EQ(base.getAvailableFrames(), 0u);
  EXPECT_EQ(base.fetch(buses), 0);
  EXPECT_EQ(base.getBlockSize(), 0);
  EXPECT_EQ(base.getInputLatency(), 0);
  EXPECT_TRUE(base.getParameters().empty());
  EXPECT_TRUE(base.getParameterDescriptors().empty());
  // An escaping exception would fail the test, so the default must accept an unknown name without
  // going through the throwing getParameter.
  base.setParameter("anything", 1.0f);
  base.reserved1(nullptr, nullptr);
  base.reserved2(nullptr);
  EXPECT_EQ(base.reserved3(), 0);
  EXPECT_EQ(base.reserved4(nullptr, nullptr), 0);
  EXPECT_EQ(base.reserved5(nullptr, nullptr), 0);
  EXPECT_TRUE(base.reserved6(nullptr));
  EXPECT_TRUE(base.reserved7().empty());
  EXPECT_EQ(base.reserved8(), 1);
  EXPECT_EQ(base.reserved9(), 1);
}

TEST(NonRealtimeTimeScalerFactoryTest, CountsEachFactoryAndMakesTimeScalers) {
  std::map<std::string, uint64_t> registry;
  auto factory = createNonRealtimeTimeScalerFactory(registry);
  // The result is discarded, yet it still counts: the shared key goes from 1 to 2.
  createNonRealtimeTimeScalerFactory(registry);
  EXPECT_EQ(registry, (std::map<std::string, uint64_t>{{"nrt-timescaler", 2}}));

  std::unique_ptr<NonRealtimeEffect> effect = factory->create(44100, 2);
  ASSERT_NE(effect, nullptr);
  EXPECT_STREQ(effect->getName(), "nrt-timescaler");
  // Equals TimeScaler's analysis hop, the only input size its process() accepts.
  EXPECT_EQ(effect->getBlockSize(), 1024);
  // The time scaler's refusal of the format reaches the caller.
  EXPECT_THROW(factory->create(0, 2), std::invalid_argument);
}

}  // namespace
}  // namespace ostrel
