/*
 * Exercises the free functions that work on a whole list of parameters: appending, lookup by index
 * or name, JSON texts, and changes that arrive with a block or as a settings text. TestProcessor
 * supplies four ready parameters and records its prepare and process calls, so the settings tests
 * can check both the resulting values and the exact call sequence. The refused settings are
 * compared with a fresh processor, which shows that an update is applied whole or not at all.
 */
#include "music_dsp/processors/parameters.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../core/tests/allocation_counter.h"
#include "test_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Testing::TestProcessor;

TEST(Parameters, AppendingGivesPositionsAsIndices) {
  Parameters list;
  EXPECT_EQ(appendBoolParameter(list, "A", true), 0);
  EXPECT_EQ(appendIntParameter(list, "B", 0, 4, 1), 1);
  // A logarithmic range across zero is refused. The list must stay at two entries, so that the
  // next append gets index 2 and indices keep matching positions.
  EXPECT_THROW(
      appendFloatParameter(list, "C", -1.0f, 1.0f, 0.0f, Parameter::ScalingMode::Logarithmic, 1.0f),
      std::invalid_argument);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(appendFloatParameter(
                list, "C", 0.5f, [](float v) { return v; }, [](float x) { return x; }),
            2);
  EXPECT_EQ(getParameterByIndex(list, 1).getName(), "B");
  EXPECT_TRUE(isValidParameterIndex(list, 2));
  EXPECT_FALSE(isValidParameterIndex(list, 3));
  EXPECT_FALSE(isValidParameterIndex(list, -1));
  EXPECT_THROW(getParameterByIndex(list, 3), std::out_of_range);
  EXPECT_THROW(getParameterByIndex(list, -1), std::out_of_range);

  TestProcessor processor;
  // The result points at the processor's own element, not at a copy, and the name match is
  // case-sensitive.
  EXPECT_EQ(findParameterByName(processor, "Steps"), &processor.parameters[1]);
  EXPECT_EQ(findParameterByName(processor, "steps"), nullptr);
}

TEST(Parameters, TextsOfTheList) {
  TestProcessor processor;
  EXPECT_TRUE(Testing::SameParameterTexts(parametersToJsonText(processor.parameters),
                                          R"({"Bypass":false,"Gain":0.0,"Mode":"Soft","Steps":2})"));
  EXPECT_EQ(parametersToJsonText({}), "{}");
  EXPECT_EQ(getParametersDescriptionText({}), "[]");
  const auto descriptions =
      nlohmann::json::parse(getParametersDescriptionText(processor.parameters));
  ASSERT_EQ(descriptions.size(), 4u);
  EXPECT_EQ(descriptions[3]["range"], nlohmann::json({"Soft", "Hard", "Fold"}));
}

TEST(Parameters, BlockChangesApplyTheLastPointOfKnownIndices) {
  Parameters list;
  for (int i = 0; i < 5; ++i)
    appendFloatParameter(list, "P" + std::to_string(i), 0.0f, 1.0f, 0.0f,
                         Parameter::ScalingMode::Linear, 1.0f);
  // Index 1 appears twice, with 0.2 and then 0.7, and the later point wins. 99 and -1 name no
  // parameter and are skipped without an error.
  Core::ParameterChanges changes(
      8, {{1, 0.0, 0.2f}, {99, 0.0, 0.9f}, {1, 5.0, 0.7f}, {-1, 0.0, 1.0f}});
  // Counting starts after the list and the changes are built, so only applyBlockParameterChanges
  // is measured.
  MusicDSP::Testing::AllocationCounter counter;
  applyBlockParameterChanges(list, changes);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FLOAT_EQ(list[1].getNormalisedValue(), 0.7f);
  for (int i : {0, 2, 3, 4})
    EXPECT_EQ(list[static_cast<std::size_t>(i)].getNormalisedValue(), 0.0f);
}

TEST(Parameters, SettingsApplyThroughOneProcessedSample) {
  TestProcessor processor;
  // Values may be numbers, booleans or text: "-6" is parsed, 7.9 is cut to 7, and the unknown name
  // "Other" is ignored.
  applyParameterSettings(
      processor, R"({"Gain": "-6", "Steps": 7.9, "Bypass": true, "Mode": "Fold", "Other": 1})");
  // The settings pass through a real block of one sample; the second prepare follows that block.
  EXPECT_EQ(processor.calls,
            (std::vector<std::string>{"prepare 44100 1", "process 1", "prepare 44100 1"}));
  EXPECT_NEAR(processor.parameters[0].getPlainValue(), -6.0f, 1e-4f);
  EXPECT_EQ(processor.parameters[1].getIntValue(), 7);
  EXPECT_TRUE(processor.parameters[2].getBoolValue());
  EXPECT_EQ(processor.parameters[3].getValueAsText(), "Fold");

  TestProcessor unnamed;
  // Settings that match no parameter still run the three calls but leave the state as it was.
  applyParameterSettings(unnamed, R"({"nothing": 1})");
  EXPECT_EQ(unnamed.calls.size(), 3u);
  EXPECT_EQ(unnamed.getState(), TestProcessor().getState());
}

TEST(Parameters, BadSettingsChangeNothing) {
  // The valid "Steps": 5 beside a bad entry must not stick. "nan" needs a refusal of its own,
  // since the standard float parsers accept it as a number.
  const struct {
    const char* settings;
    const char* message;
  } cases[] = {
      {R"({"Gain": "abc", "Steps": 5})", "Unable to set parameter with name \"Gain\" to value abc"},
      {R"({"Steps": 5, "Mode": "Loud"})",
       "Unable to set parameter with name \"Mode\" to value Loud"},
      {R"({"Gain": null})", "Unable to set parameter with name \"Gain\" to value null"},
      {R"({"Gain": "nan"})", "Unable to set parameter with name \"Gain\" to value nan"},
  };
  for (const auto& c : cases) {
    TestProcessor processor;
    try {
      applyParameterSettings(processor, c.settings);
      ADD_FAILURE() << c.settings;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // An empty call list shows that the refusal came before the first prepare.
    EXPECT_TRUE(processor.calls.empty());
    EXPECT_EQ(processor.getState(), TestProcessor().getState());
  }
  TestProcessor processor;
  // Malformed JSON surfaces as the JSON library's own exception type, not as invalid_argument.
  EXPECT_THROW(applyParameterSettings(processor, "{not json"), nlohmann::json::parse_error);
  EXPECT_TRUE(processor.calls.empty());
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
