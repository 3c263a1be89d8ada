/*
 * Feeds YAML descriptions to one creator and checks the effect tree that comes back, the log lines
 * for descriptions it turns down, and the sound of a tree rebuilt from serialized text. Results
 * come as owning pointers to the base effect, so the tests look inside a chain through a cast that
 * yields null for anything but a cascade. Refusals show up in two ways, a null result or a YAML
 * exception, and the tests keep them apart.
 */
#include "audio_effect/src/audio_sdk/ae_effect_creator_basedYAML.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/effect_case/ae_yaml_parse.h"
#include "audio_effect/src/audio_sdk/effect_case/yaml_serializer.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::CascadeEffect;
using ostrel::EffectCreatorBasedYAML;

// Null both for an empty pointer and for an effect of another type, so one ASSERT_NE covers both
// before the result is dereferenced. The effect stays owned by the caller's pointer.
CascadeEffect* AsCascade(const std::unique_ptr<ostrel::Effect>& effect) {
  return dynamic_cast<CascadeEffect*>(effect.get());
}

// Matches a part of a line, so text around the expected message does not matter.
bool Logged(const std::string& text) {
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(EffectCreatorBasedYAMLTest, BuildsSingleEffectsAndChains) {
  EffectCreatorBasedYAML creator;
  // With both keys at the top level, effect wins: the result is the agc, not a cascade holding the
  // limiter.
  auto agc = creator.create(
      "effect: {effect_name: agc, parameter: {gain_db: 6}}\n"
      "cascade_effect: [{effect: {effect_name: limiter}}]\n",
      16000, 1);
  ASSERT_NE(agc, nullptr);
  EXPECT_STREQ(agc->getName(), "agc");
  EXPECT_EQ(agc->getParameter("gain_db").getValue(), 6.0f);

  // Four entries give two effects: the parallel entry and the unknown name are skipped without
  // failing the chain. The nested limiter is named by the key effect instead of effect_name.
  auto chain = creator.create(
      "cascade_effect:\n"
      "  - effect: {effect_name: agc}\n"
      "  - cascade_effect: [{effect: {effect: limiter}}]\n"
      "  - parallel_effect: []\n"
      "  - effect: {effect_name: no_such_effect}\n",
      16000, 1);
  ASSERT_NE(AsCascade(chain), nullptr);
  ASSERT_EQ(AsCascade(chain)->getEffectCount(), 2);
  EXPECT_STREQ(AsCascade(chain)->getEffect(0)->getName(), "agc");
  auto* nested = dynamic_cast<CascadeEffect*>(AsCascade(chain)->getEffect(1).get());
  ASSERT_NE(nested, nullptr);
  EXPECT_STREQ(nested->getEffect(0)->getName(), "limiter");

  auto empty = creator.create("cascade_effect: []", 16000, 1);
  ASSERT_NE(AsCascade(empty), nullptr);
  EXPECT_EQ(AsCascade(empty)->getEffectCount(), 0);
}

TEST(EffectCreatorBasedYAMLTest, DescriptionsThatBuildNothing) {
  const struct {
    const char* text;
    const char* line;
  } kCases[] = {
      {"parallel_effect: [{effect: {effect_name: agc}}]", nullptr},
      {"parallel_effect: agc", "error: parallel effect yaml must be sequence"},
      {"case_name: only", "YAML string is error: there is nothing about effect"},
      {"[effect]", "error: case yaml text must be a map"},
      {"effect: [agc]", "error: basic effect yaml must be map"},
      {"cascade_effect: {effect: agc}", "error: cascade effect yaml must be sequence"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    PrintLogCapture log;
    EffectCreatorBasedYAML creator;
    EXPECT_EQ(creator.create(c.text, 16000, 1), nullptr);
    // A null line means that only the null result is checked, not the log.
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
  EffectCreatorBasedYAML creator;
  // A parameter that is a sequence, like text that does not parse, throws instead of answering
  // null.
  EXPECT_THROW(creator.create("effect: {effect_name: agc, parameter: [1]}", 16000, 1),
               YAML::Exception);
  EXPECT_THROW(creator.create("[unclosed", 16000, 1), YAML::Exception);
}

// A version-2 case written from a cascade builds a cascade that processes
// the same way.
TEST(EffectCreatorBasedYAMLTest, RebuildsWhatTheSerializerWrote) {
  CascadeEffect original(16000, 1);
  original.loadPresetFromText("- effect: agc\n  parameter: {gain_db: 3}\n- effect: limiter\n");
  ostrel::YAMLSerializer serializer(2);
  EffectCreatorBasedYAML creator;
  auto rebuilt = creator.create(serializer.serialize(original), 16000, 1);
  ASSERT_NE(AsCascade(rebuilt), nullptr);
  ASSERT_EQ(AsCascade(rebuilt)->getEffectCount(), 2);
  std::vector<float> a(160), b(160);
  for (int block = 0; block < 30; ++block) {
    // The phase runs on across blocks: block 1 starts at sample 160, sin(8).
    for (size_t s = 0; s < a.size(); ++s)
      a[s] = 0.2f * std::sin(0.05f * static_cast<float>(block * 160 + s));
    // Copied before either cascade runs, since each works on its own buffer through the bus and
    // both need the same input.
    b = a;
    float* pa = a.data();
    float* pb = b.data();
    std::vector<ostrel::Bus> ba{ostrel::Bus("master", &pa, 1, 160)},
        bb{ostrel::Bus("master", &pb, 1, 160)};
    ASSERT_EQ(original.process(ba), rebuilt->process(bb));
    ASSERT_EQ(a, b) << "block " << block;
  }
}

}  // namespace
