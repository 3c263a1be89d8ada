/*
 * Checks the JSON text that holds a processor's parameters: writing it, reading it back, accepting
 * older forms and refusing broken ones. The test processor has Gain, Steps, Bypass and Mode at
 * indices 0 to 3, while the text lists them by name in alphabetical order. Comparisons are mostly
 * of whole texts, so a change in key order, number format or version string shows up here. Reading
 * is all or nothing: a refused state leaves the parameters as they were.
 */
#include "music_dsp/processors/processor_state.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Testing::TestProcessor;

std::string stateOf(const Parameters& parameters) { return writeProcessorState(parameters); }

TEST(ProcessorState, WrittenStateReadsBackExactly) {
  // Without parameters the field is still written, as an empty object and not as null.
  EXPECT_EQ(writeProcessorState({}), R"({"parameters":{},"version":"12.2.2"})");

  TestProcessor source;
  source.parameters[0].setPlainValue(-6.0f);
  source.parameters[1].setPlainValue(9);
  source.parameters[2].setPlainValue(true);
  source.parameters[3].setValueFromText("Hard");
  const std::string state = stateOf(source.parameters);
  EXPECT_EQ(
      state,
      R"({"parameters":{"Bypass":true,"Gain":-6.0,"Mode":"Hard","Steps":9},"version":"12.2.2"})");

  // The target starts from its defaults (Gain 0, Steps 2, Bypass off, Mode Soft), which differ
  // from the source in all four values, so equal texts mean that each one was carried over.
  TestProcessor target;
  ASSERT_TRUE(target.setState(source.getState()));
  EXPECT_EQ(stateOf(target.parameters), state);

  // A value the curve cannot hit exactly comes back within its rounding.
  for (const float gain : {-7.3f, 0.1f, 11.99f, -59.5f}) {
    source.parameters[0].setPlainValue(gain);
    ASSERT_TRUE(target.setState(source.getState()));
    // The comparison is made on the normalised value, where the rounding doesn't depend on the
    // width of the gain's range.
    EXPECT_NEAR(target.parameters[0].getNormalisedValue(),
                source.parameters[0].getNormalisedValue(), 1e-6f);
  }
}

// Automation or a host may hand any float: a NaN keeps the last value and an
// infinity clamps, so the state written stays numbers and reads back.
TEST(ProcessorState, NonFiniteValuesNeverReachTheState) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float normalised;
    float plain;
    const char* gain;
  } cases[] = {{nan, nan, "-6.0"}, {inf, inf, "12.0"}, {-inf, -inf, "-60.0"}};
  for (const auto& c : cases) {
    // Both setters must guard themselves, since either can be handed such a value, and both must
    // end at the same gain.
    for (const bool plain : {false, true}) {
      TestProcessor source;
      // A gain other than the default of 0 lets the NaN case tell "kept the last value" from "went
      // back to the default".
      source.parameters[0].setPlainValue(-6.0f);
      if (plain) {
        source.parameters[0].setPlainValue(c.plain);
      } else {
        source.parameters[0].setNormalisedValue(c.normalised);
      }
      const std::string state = stateOf(source.parameters);
      // JSON has no way to write NaN or infinity, so the text is searched for the key together
      // with a plain number, such as "Gain":12.0 for positive infinity.
      EXPECT_NE(state.find(std::string("\"Gain\":") + c.gain), std::string::npos) << state;
      TestProcessor target;
      EXPECT_TRUE(target.setState(source.getState())) << state;
      EXPECT_EQ(stateOf(target.parameters), state);
    }
  }
}

TEST(ProcessorState, OlderFormsMigrateToTheCurrentOne) {
  // Each expected text lists all four parameters, so it also pins those the state doesn't mention,
  // which stay at their defaults. An unknown name, or an object as the value of Gain, is passed
  // over and the read still succeeds.
  const struct {
    const char* state;
    const char* expected;
  } cases[] = {
      // The array form of before 12.0.0: Int values round down, Bool 1 is on.
      {R"({"parameters":[{"name":"Steps","plain_value":2.9},{"name":"Bypass","plain_value":1},
                         {"name":"Gain","plain_value":"-12"},{"name":"Mode","plain_value":2}]})",
       R"({"Bypass":true,"Gain":-12.0,"Mode":"Fold","Steps":2})"},
      // The text form of 12.x: number and boolean texts, any case.
      {R"({"parameters":{"Bypass":"TRUE","Gain":"6.0","Steps":"3","Mode":"Hard"},"version":"12.1.0"})",
       R"({"Bypass":true,"Gain":6.0,"Mode":"Hard","Steps":3})"},
      // Typed values, with values outside the ranges clamped to their ends.
      {R"({"parameters":{"Gain":100,"Steps":-4,"Mode":"Fold"},"version":"12.2.2"})",
       R"({"Bypass":false,"Gain":12.0,"Mode":"Fold","Steps":0})"},
      // A newer state is read as it stands.
      {R"({"parameters":{"Steps":"5","Bypass":true},"version":"14.0.0"})",
       R"({"Bypass":true,"Gain":0.0,"Mode":"Soft","Steps":5})"},
      // Nothing to change.
      {"{}", R"({"Bypass":false,"Gain":0.0,"Mode":"Soft","Steps":2})"},
      {R"({"parameters":{"Unknown":1,"Gain":{"nested":1}}})",
       R"({"Bypass":false,"Gain":0.0,"Mode":"Soft","Steps":2})"},
  };
  for (const auto& c : cases) {
    TestProcessor processor;
    ASSERT_TRUE(readProcessorState(c.state, processor.parameters)) << c.state;
    // The expected texts hold the parameters without a version, so the comparison uses the
    // parameters' own JSON and not the full state.
    EXPECT_TRUE(Testing::SameParameterTexts(parametersToJsonText(processor.parameters), c.expected))
        << c.state;
  }
}

TEST(ProcessorState, BrokenStatesAnswerFalseAndChangeNothing) {
  // Many of these pair a good "Steps":7 with one bad entry, which would show if values were
  // applied before the whole state was checked. Out of range isn't broken in itself: a gain of 100
  // clamps to 12, but 1e39 is beyond what a float can hold (about 3.4e38) and is refused.
  for (const char* state : {
           "",
           "not json",
           "[1]",
           "\"text\"",
           "3",
           "{\"parameters\":",
           R"({"parameters":5})",
           R"({"parameters":"Gain"})",
           R"({"parameters":{"Steps":7},"version":12})",
           R"({"parameters":{"Steps":7},"version":"x.y.z"})",
           R"({"parameters":[{"name":"Nope","plain_value":1}]})",
           R"({"parameters":[{"name":"Steps"}]})",
           R"({"parameters":[{"name":"Steps","plain_value":"abc"}]})",
           R"({"parameters":[{"name":"Steps","plain_value":"nan"}]})",
           R"({"parameters":[7]})",
           R"({"parameters":{"Steps":7,"Gain":true}})",
           R"({"parameters":{"Steps":7,"Gain":null}})",
           R"({"parameters":{"Steps":7,"Gain":"nan"}})",
           R"({"parameters":{"Steps":7,"Gain":"-"}})",
           R"({"parameters":{"Steps":7,"Mode":"Loud"}})",
           R"({"parameters":{"Steps":7,"Gain":1e39}})",
       }) {
    TestProcessor processor;
    // Steps is set to 4, neither the default 2 nor the 7 in the states, so both a reset and a
    // partial read would change the text.
    processor.parameters[1].setPlainValue(4);
    const std::string before = stateOf(processor.parameters);
    EXPECT_FALSE(readProcessorState(state, processor.parameters)) << state;
    EXPECT_EQ(stateOf(processor.parameters), before) << state;
  }
  TestProcessor processor;
  // Bytes that aren't valid UTF-8 must come back as false from setState, not as an exception.
  EXPECT_FALSE(processor.setState({0xff, 0xfe, 0x00}));
}

TEST(ProcessorState, BoolTakesOnlyTrueTexts) {
  // Values are pasted into the JSON as they stand, so the inner quotes tell the text "true" from
  // the literal true. The number 1 and the text "on" are accepted but mean off, unlike the old
  // array form, where a plain value of 1 is on.
  const struct {
    const char* value;
    bool expected;
  } cases[] = {
      {"true", true}, {"\"true\"", true}, {"\"True\"", true}, {"1", false}, {"\"on\"", false}};
  for (const auto& c : cases) {
    TestProcessor processor;
    // Starting from the opposite value proves that the read set the parameter: for 1 and "on",
    // Bypass begins on and must end off.
    processor.parameters[2].setPlainValue(!c.expected);
    const std::string state = std::string(R"({"parameters":{"Bypass":)") + c.value + "}}";
    ASSERT_TRUE(readProcessorState(state, processor.parameters)) << state;
    EXPECT_EQ(processor.parameters[2].getBoolValue(), c.expected) << state;
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
