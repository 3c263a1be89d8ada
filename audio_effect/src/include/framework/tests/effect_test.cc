/*
 * Checks what ostrel::Effect gives a subclass that overrides little: parameter lookup by name, log
 * output, default return values and the stored resource root and shared context. The test effects
 * register their parameters in the base's parameters_ list, and the tests then compare what a call
 * by name did with the members themselves. Tests that look at log lines keep a PrintLogCapture
 * alive while the effect runs.
 */
#include "audio_effect/src/include/framework/effect.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;

// The overrides have trivial bodies, so the behaviour under test comes from the base.
class TwoParameterEffect : public ostrel::Effect {
 public:
  const char* getName() override { return "two"; }
  void reset() override {}
  int32_t process(std::vector<ostrel::Bus>&) override { return 0; }

  // The constructors take the base's list, so declaration order decides which "a" a lookup meets
  // first. The second "a" starts at 5 instead of 1 to tell the two apart.
  ostrel::Parameter a_{parameters_, "a", 1.0f, 0.0f, 2.0f};
  ostrel::Parameter b_{parameters_, "b", 1.0f, 0.0f, 2.0f};
  ostrel::Parameter a_again_{parameters_, "a", 5.0f};
};

// Records the order in which an override receives the values.
class RecordingEffect : public TwoParameterEffect {
 public:
  void setParameter(const std::string& name, float value) override {
    seen.push_back(name);
    // The qualified call goes straight to the base version; an unqualified one would recurse into
    // this override.
    Effect::setParameter(name, value);
  }
  std::vector<std::string> seen;
};

TEST(EffectBase, SetParameterChangesFirstMatchUnclamped) {
  TwoParameterEffect effect;
  PrintLogCapture log;
  effect.setParameter("b", 3.0f);
  // With a range of 0 to 2, both 3 and -7 lie outside it, yet they are stored as given and nothing
  // is logged.
  effect.setParameter("a", -7.0f);
  EXPECT_EQ(effect.b_.getValue(), 3.0f);
  EXPECT_EQ(effect.a_.getValue(), -7.0f);
  EXPECT_EQ(effect.a_again_.getValue(), 5.0f);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());

  // An unknown name changes no value and does not throw; it leaves one log line at level 5.
  effect.setParameter("c", 1.0f);
  ASSERT_EQ(PrintLogCapture::Lines().size(), 1u);
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 5);
  EXPECT_EQ(PrintLogCapture::Lines()[0].text, "c has no matching parameters");
  EXPECT_EQ(effect.a_.getValue(), -7.0f);
  EXPECT_EQ(effect.b_.getValue(), 3.0f);
}

TEST(EffectBase, GetParameterFindsFirstOrThrows) {
  TwoParameterEffect effect;
  // Comparing addresses proves that the registered member itself comes back, not a copy with an
  // equal value.
  EXPECT_EQ(&effect.getParameter("a"), &effect.a_);
  EXPECT_EQ(&effect.getParameter("b"), &effect.b_);
  try {
    effect.getParameter("missing");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter name: missing");
  }
}

TEST(EffectBase, SetParametersLogsAndSetsInKeyOrderThroughOverride) {
  RecordingEffect effect;
  PrintLogCapture log;
  // The pairs are given with b first but arrive with a first. The log holds one heading and one
  // line per parameter, three in all.
  effect.setParameters({{"b", 2.0f}, {"a", 1.5f}});
  EXPECT_EQ(effect.seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"setParameters for two", "setParameter a = 1.5",
                                      "setParameter b = 2"}));
  for (const auto& line : PrintLogCapture::Lines()) EXPECT_EQ(line.level, 4);
  EXPECT_EQ(effect.a_.getValue(), 1.5f);
  EXPECT_EQ(effect.b_.getValue(), 2.0f);
}

TEST(EffectBase, Defaults) {
  TwoParameterEffect effect;
  EXPECT_EQ(effect.getResRoot(), "");
  EXPECT_EQ(effect.getLatency(), 0);
  EXPECT_EQ(effect.getBlockSize(), 0);
  std::vector<uint8_t> chunk{1, 2, 3};
  // The default reports success and leaves the bytes as they were.
  EXPECT_TRUE(effect.getChunk(chunk));
  EXPECT_EQ(chunk, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(effect.setChunk(chunk));
  EXPECT_EQ(effect.getSharedContext(), nullptr);
  EXPECT_FALSE(effect.getFlag());
  EXPECT_FALSE(effect.seek(10, 0));
  EXPECT_FALSE(effect.seekSeconds(1.0, 0));
  EXPECT_EQ(effect.getNumInputBuses(), 1);
  EXPECT_EQ(effect.getNumOutputBuses(), 1);
  EXPECT_EQ(effect.getExtraCount(), 1);
  EXPECT_EQ(effect.getModelFileName(), "");

  const struct {
    int index;
    const char* name;
  } buses[] = {{0, "Master"}, {1, "Sidechain"}, {2, "Aux"}, {7, "Aux"}, {-1, "Aux"}};
  for (const auto& c : buses) EXPECT_STREQ(effect.getBusName(c.index), c.name) << c.index;
}

TEST(EffectBase, StoresResRootAndSharedContext) {
  TwoParameterEffect effect;
  effect.setResRoot("/res/effects");
  EXPECT_EQ(effect.getResRoot(), "/res/effects");
  auto context = std::make_shared<int>(42);
  effect.setSharedContext(context);
  EXPECT_EQ(effect.getSharedContext(), context);
  // The two owners are the local pointer and the one the effect keeps.
  EXPECT_EQ(context.use_count(), 2);
}

}  // namespace
