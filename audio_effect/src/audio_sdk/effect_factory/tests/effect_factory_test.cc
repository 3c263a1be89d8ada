/*
 * Drives EffectFactory over a small table of probe effects, whose recorded constructor arguments
 * show which builder ran, and then the process-wide instance over the real table. Log lines are
 * part of what is checked, so a PrintLogCapture is alive while the factory works. The closing
 * tests cover refusals made by single effects and the shared map of non-realtime factory counts.
 */
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_factory_registry.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;

// Remembers what it was built with.
class ProbeEffect : public ostrel::Effect {
 public:
  ProbeEffect(int32_t rate, int32_t channels) : rate_(rate), channels_(channels) {}
  // No accepted format has -1 channels, so finding it proves that the rate-only constructor ran.
  explicit ProbeEffect(int32_t rate) : ProbeEffect(rate, -1) {}
  const char* getName() override { return "probe"; }
  void reset() override {}
  int32_t process(std::vector<ostrel::Bus>&) override { return 0; }
  int32_t rate_, channels_;
  // Both are built on the inherited parameters_. Their starting values, 1 and 0, differ from the 3
  // and 0.5 expected later, so a value that was never set would show.
  ostrel::Parameter gain_{parameters_, "gain", 1.0f};
  ostrel::Parameter mix_{parameters_, "mix", 0.0f};
};

const EffectRegistration kTable[] = {
    {"probe", createWithSampleRateAndChannels<ProbeEffect>},
    {"probe_rate_only", createWithSampleRate<ProbeEffect>},
};

class EffectFactoryTest : public ::testing::Test {
 protected:
  EffectFactory factory_{kivocore::span<const EffectRegistration>(kTable)};
  PrintLogCapture log_;
};

// The cast gives null both for an empty pointer and for an effect of another type, so one
// ASSERT_NE on the result covers both.
ProbeEffect* AsProbe(const std::unique_ptr<ostrel::Effect>& effect) {
  return dynamic_cast<ProbeEffect*>(effect.get());
}

TEST_F(EffectFactoryTest, BuildsTheMatchWithItsConstructorArguments) {
  auto both = factory_.create("probe", 16000, 2);
  ASSERT_NE(AsProbe(both), nullptr);
  EXPECT_EQ(AsProbe(both)->rate_, 16000);
  EXPECT_EQ(AsProbe(both)->channels_, 2);

  auto rate_only = factory_.create("probe_rate_only", 48000, 2);
  ASSERT_NE(AsProbe(rate_only), nullptr);
  EXPECT_EQ(AsProbe(rate_only)->channels_, -1);
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"[ostrel_business_brovane_open] effect name is probe\n",
                                      "[ostrel_business_brovane_open] effect name is probe_rate_only\n"}));
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 4);
}

TEST_F(EffectFactoryTest, FormatChecksAndTheirLines) {
  // 7999 and 8000 sit on either side of the low-rate limit, and 3 is the first channel count that
  // warns; all three formats still build.
  const struct {
    int32_t rate, channels;
    bool built;
    std::vector<std::string> lines;  // after the name line
  } cases[] = {
      {7999, 1, true, {"sample rate 7999 is too low, it may be wrong"}},
      {8000, 2, true, {}},
      {44100, 3, true, {"number channel is  3, it may be wrong"}},
      {16000, 0, false,
       {"invalid channels: 0, ", "invalid sample rate or number channel, nullptr will be returned"}},
      // A bad rate is refused before the channel count is looked at.
      {0, -4, false,
       {"invalid sample rate: 0", "invalid sample rate or number channel, nullptr will be returned"}},
  };
  // The name line is logged before the format checks, so it heads the expected list even where
  // creation is refused. Clearing on each pass keeps the lines of earlier cases out.
  for (const auto& c : cases) {
    PrintLogCapture::Clear();
    auto effect = factory_.create("probe", c.rate, c.channels);
    EXPECT_EQ(effect != nullptr, c.built) << c.rate << "/" << c.channels;
    std::vector<std::string> expected{"[ostrel_business_brovane_open] effect name is probe\n"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(PrintLogCapture::Texts(), expected) << c.rate << "/" << c.channels;
  }
  EXPECT_EQ(EffectFactory::validateFormat(-1, 1), EffectFactory::kBadSampleRate);
  EXPECT_EQ(EffectFactory::validateFormat(8000, -1), EffectFactory::kBadChannels);
  EXPECT_EQ(EffectFactory::validateFormat(8000, 1), EffectFactory::kFormatOk);
}

// gain is set to 2 and then to 3, and the last value stays. The unknown name is only logged: the
// effect is still returned with its other values set.
TEST_F(EffectFactoryTest, CreateWithParametersSetsValuesInOrder) {
  auto effect = factory_.createWithParameters(
      "probe", 16000, 1, {ostrel::Parameter("gain", 2.0f, 9.0f, 9.0f), ostrel::Parameter("mix", 0.5f),
                          ostrel::Parameter("gain", 3.0f), ostrel::Parameter("unknown", 1.0f)});
  ASSERT_NE(AsProbe(effect), nullptr);
  EXPECT_EQ(AsProbe(effect)->gain_.getValue(), 3.0f);
  EXPECT_EQ(AsProbe(effect)->mix_.getValue(), 0.5f);
  EXPECT_EQ(PrintLogCapture::Texts().back(), "unknown has no matching parameters");

  EXPECT_EQ(factory_.createWithParameters("nothing", 16000, 1, {ostrel::Parameter("gain", 2.0f)}),
            nullptr);
  EXPECT_NE(factory_.createWithParameters("probe", 16000, 1, {}), nullptr);
}

// Matching does no case folding or trimming, so "AEC" and "aec " both miss "aec". The two lines
// are the name line and then the refusal at level 6.
TEST(EffectFactoryInstance, UnknownNamesAnswerEmpty) {
  EXPECT_EQ(&EffectFactory::instance(), &EffectFactory::instance());
  for (const char* name : {"AEC", "aec ", "", "rnnoise", "rnnoise16k", "null"}) {
    PrintLogCapture log;
    EXPECT_EQ(EffectFactory::instance().create(name, 16000, 2), nullptr) << name;
    ASSERT_EQ(PrintLogCapture::Lines().size(), 2u) << name;
    EXPECT_EQ(PrintLogCapture::Lines()[1].level, 6);
    EXPECT_EQ(PrintLogCapture::Lines()[1].text, std::string(name) + " has no matching effect factory");
  }
}

// Formats an effect could never process are refused at creation with an
// ERROR line naming what is wrong, rather than built and then refusing (or
// passing through untouched) every block.
TEST(EffectFactoryInstance, FormatsAnEffectCannotProcessAreRefused) {
  // A rate of 1 Hz or a count of 3 channels only warns in validateFormat, so these refusals come
  // from the builders of the effects. The warnings are logged earlier, which is why just the last
  // line is compared.
  const struct {
    const char* name;
    int32_t rate, channels;
    const char* line;
  } cases[] = {
      {"agc", 16000, 3, "agc handles 1 or 2 channels, not 3"},
      {"agc", 1, 1, "agc needs at least 100 Hz, not 1"},
      {"agc", 99, 2, "agc needs at least 100 Hz, not 99"},
      {"online_loudnorm", 48000, 6, "online_loudnorm handles 1 or 2 channels, not 6"},
      {"online_loudnorm", 44100, 3, "online_loudnorm handles 1 or 2 channels, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " channels");
    PrintLogCapture log;
    EXPECT_EQ(EffectFactory::instance().create(c.name, c.rate, c.channels), nullptr);
    ASSERT_FALSE(PrintLogCapture::Lines().empty());
    EXPECT_EQ(PrintLogCapture::Lines().back().level, 6);
    EXPECT_EQ(PrintLogCapture::Lines().back().text, c.line);
  }
  // The same names build at 16000 Hz with 1 and 2 channels, so the refusals above hinge on the
  // format.
  for (const char* name : {"agc", "online_loudnorm"}) {
    for (int32_t channels : {1, 2}) {
      EXPECT_NE(EffectFactory::instance().create(name, 16000, channels), nullptr) << name;
    }
  }
}

TEST(EffectFactoryInstance, RegistryIsOneMap) {
  NonRealtimeFactoryRegistry& registry = NonRealtimeFactoryRegistry::instance();
  EXPECT_EQ(&registry, &NonRealtimeFactoryRegistry::instance());
  std::map<std::string, uint64_t>& counts = registry;
  // The map lives as long as the process, so the count is compared with its earlier value and not
  // with 1; a missing key starts at 0.
  const uint64_t before = counts["probe-type"];
  ++counts["probe-type"];
  EXPECT_EQ(NonRealtimeFactoryRegistry::instance().at("probe-type"), before + 1);
}

}  // namespace
