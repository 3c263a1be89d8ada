/*
 * Builds float, int, bool and choice parameters through the static factories and moves values
 * between the three forms a Parameter speaks: the normalised 0 to 1 position, the plain value and
 * text. The curve tests go from position to plain value and back, so an error in either direction
 * shows. The later tests use the setters and read the result through the typed getters, the texts
 * and the JSON description. No state is shared: each test creates its own parameters, and errorOf
 * turns a refused factory call into a string that can be compared.
 */
#include "music_dsp/processors/parameter.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Mode = Parameter::ScalingMode;

// The default passed on is min, which lies in the range, so a refusal comes from the range, mode
// or power under test. An accepted call gives "<accepted>", and an exception of another type
// escapes and fails the test.
std::string errorOf(float min, float max, Mode mode, float power) {
  try {
    Parameter::createFloatParameter(0, "p", min, max, min, mode, power);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(Parameter, ScalingCurvesAtKnownPoints) {
  // The logarithmic midpoint is the geometric mean: sqrt(20 * 20000) = 632.4555, and -sqrt(1000 *
  // 10) = -100 for the negative range. Power is min + (max - min) * v^power, so 0.5^4 = 0.0625 and
  // -12 + 24 * 0.25 = -6.
  const struct {
    float min, max;
    Mode mode;
    float power;
    float normalised, plain;
  } cases[] = {
      {0.0f, 10.0f, Mode::Linear, 1.0f, 0.25f, 2.5f},
      {-5.0f, 5.0f, Mode::Linear, 1.0f, 1.0f, 5.0f},
      {20.0f, 20000.0f, Mode::Logarithmic, 1.0f, 0.0f, 20.0f},
      {20.0f, 20000.0f, Mode::Logarithmic, 1.0f, 0.5f, 632.455532f},
      {20.0f, 20000.0f, Mode::Logarithmic, 1.0f, 1.0f, 20000.0f},
      {-1000.0f, -10.0f, Mode::Logarithmic, 1.0f, 0.5f, -100.0f},
      {-1000.0f, -10.0f, Mode::Logarithmic, 1.0f, 1.0f, -10.0f},
      {0.0f, 1.0f, Mode::Power, 4.0f, 0.5f, 0.0625f},
      {-12.0f, 12.0f, Mode::Power, 2.0f, 0.5f, -6.0f},
  };
  for (const auto& c : cases) {
    const auto p = Parameter::createFloatParameter(0, "p", c.min, c.max, c.min, c.mode, c.power);
    // The tolerance grows with the value, because neighbouring floats near 20000 are already about
    // 0.002 apart; there it is 0.02.
    const float tolerance = 1e-6f * std::max(1.0f, std::fabs(c.plain));
    EXPECT_NEAR(p.normalisedToPlain(c.normalised), c.plain, tolerance)
        << c.min << " " << c.normalised;
    EXPECT_NEAR(p.plainToNormalised(c.plain), c.normalised, 1e-6f) << c.min << " " << c.plain;
    // The round trip also covers points outside the table, both ends included.
    for (int i = 0; i <= 20; ++i) {
      const float v = static_cast<float>(i) / 20.0f;
      EXPECT_NEAR(p.plainToNormalised(p.normalisedToPlain(v)), v, 1e-6f) << c.min << " " << v;
    }
  }
}

TEST(Parameter, CurvesClampPlainValuesOutsideTheRange) {
  const auto log =
      Parameter::createFloatParameter(0, "f", 20.0f, 20000.0f, 1000.0f, Mode::Logarithmic, 1.0f);
  // Exact equality is meant here: a clamped value has to be the end itself, not something close to
  // it.
  EXPECT_EQ(log.plainToNormalised(10.0f), 0.0f);
  EXPECT_EQ(log.plainToNormalised(1e9f), 1.0f);
  // The other side of zero lies beyond the end nearest zero, never NaN.
  EXPECT_EQ(log.plainToNormalised(-5.0f), 0.0f);
  EXPECT_EQ(log.plainToNormalised(0.0f), 0.0f);
  const auto negative =
      Parameter::createFloatParameter(0, "n", -1000.0f, -10.0f, -100.0f, Mode::Logarithmic, 1.0f);
  // In a negative range the end nearest zero is the maximum, so a positive value maps to 1 here,
  // where the positive range above gave 0.
  EXPECT_EQ(negative.plainToNormalised(5.0f), 1.0f);
  EXPECT_EQ(negative.plainToNormalised(-5000.0f), 0.0f);
  const auto power = Parameter::createFloatParameter(0, "p", 0.0f, 1.0f, 0.0f, Mode::Power, 4.0f);
  // Without the clamp this would take the fourth root of -1, which pow returns as NaN.
  EXPECT_EQ(power.plainToNormalised(-1.0f), 0.0f);
  // A range of one value maps to 0 instead of 0 / 0.
  const auto single = Parameter::createIntParameter(0, "i", 3, 3, 3);
  EXPECT_EQ(single.getNormalisedValue(), 0.0f);
  EXPECT_EQ(single.getIntValue(), 3);
}

TEST(Parameter, FactoryChecks) {
  // The power is checked even for Linear, which has no use for an exponent.
  EXPECT_EQ(errorOf(0.0f, 1.0f, Mode::Linear, 0.0f),
            "Parameter::createFloatParameter: scaling_power should be greater than 0.");
  EXPECT_EQ(errorOf(-1.0f, 1.0f, Mode::Logarithmic, 1.0f),
            "Invalid min and max values for logarithmic scaling parameter. Must be both positive "
            "or both negative.");
  EXPECT_EQ(errorOf(0.0f, 1.0f, static_cast<Mode>(7), 1.0f),
            "Music DSP float Parameter constructed with unrecognised ScalingMode");
  // With both the mode and the power wrong, the power message wins, which fixes the order of the
  // checks.
  EXPECT_EQ(errorOf(0.0f, 1.0f, static_cast<Mode>(7), -1.0f),
            "Parameter::createFloatParameter: scaling_power should be greater than 0.");
}

TEST(Parameter, BoolValuesAndTexts) {
  auto p = Parameter::createBoolParameter(2, "Bypass", true);
  EXPECT_EQ(p.getIndex(), 2);
  EXPECT_EQ(p.getNormalisedValue(), 1.0f);
  EXPECT_TRUE(p.getBoolValue());
  EXPECT_EQ(p.getValueAsText(), "true");
  // The switch to true lies at 0.5 inclusive.
  p.setNormalisedValue(0.49f);
  EXPECT_EQ(p.getValueAsText(), "false");
  p.setNormalisedValue(0.5f);
  EXPECT_EQ(p.getValueAsText(), "true");
  // Only the exact text "true" reads as true; other texts give false and do not throw.
  for (const char* text : {"TRUE", "1", "yes", ""}) EXPECT_EQ(p.textToNormalisedValue(text), 0.0f);
  EXPECT_EQ(p.textToNormalisedValue("true"), 1.0f);
  p.setNormalisedValue(1.7f);
  EXPECT_EQ(p.getNormalisedValue(), 1.0f);
  p.setNormalisedValue(-3.0f);
  EXPECT_EQ(p.getNormalisedValue(), 0.0f);
  p.setPlainValue(true);
  EXPECT_TRUE(p.getBoolValue());
}

TEST(Parameter, IntValuesRoundHalvesAwayFromZero) {
  auto p = Parameter::createIntParameter(0, "Count", 0, 10, 5);
  p.setNormalisedValue(0.25f);
  // The plain value keeps its fraction, 10 * 0.25 = 2.5; rounding happens in getIntValue and in
  // the text.
  EXPECT_FLOAT_EQ(p.getPlainValue(), 2.5f);
  EXPECT_EQ(p.getIntValue(), 3);
  EXPECT_EQ(p.getValueAsText(), "3");
  // Text is cut at the decimal point, not rounded, so "7.9" gives 7 and not 8.
  p.setValueFromText("7.9");
  EXPECT_EQ(p.getIntValue(), 7);
  p.setPlainValue(42);
  EXPECT_EQ(p.getIntValue(), 10);

  auto negative = Parameter::createIntParameter(0, "Offset", -10, 0, 0);
  negative.setNormalisedValue(0.75f);
  // -10 + 10 * 0.75 = -2.5, which rounds away from zero to -3.
  EXPECT_EQ(negative.getIntValue(), -3);
  // Casting NaN or an oversized float to an integer is undefined in C++, so plainToInt has to
  // settle both before the cast.
  EXPECT_EQ(Parameter::plainToInt(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(Parameter::plainToInt(1e20f), std::numeric_limits<std::int32_t>::max());
}

TEST(Parameter, ChoiceNamesAndDefaults) {
  const std::vector<std::string> names{"A", "B", "C", "D"};
  // Four choices give the plain range 0 to 3. The callbacks capture names by value and so do not
  // depend on the local vector.
  auto p = Parameter::createChoiceParameter(
      0, "Mode", 4, 1, [names](int i) { return names.at(static_cast<std::size_t>(i)); },
      [names](const std::string& text) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (names[i] == text) return static_cast<int>(i);
        }
        throw std::invalid_argument("unknown choice " + text);
      });
  EXPECT_EQ(p.getMin(), 0.0f);
  EXPECT_EQ(p.getMax(), 3.0f);
  EXPECT_EQ(p.getChoiceValue(), 1);
  EXPECT_FLOAT_EQ(p.textToNormalisedValue("C"), 2.0f / 3.0f);
  // 0.5 * 3 = 1.5 rounds to index 2, "C".
  p.setNormalisedValue(0.5f);
  EXPECT_EQ(p.getValueAsText(), "C");
  // A text the callback refuses throws out of the setter and leaves the old choice in place.
  EXPECT_THROW(p.setValueFromText("E"), std::invalid_argument);
  EXPECT_EQ(p.getValueAsText(), "C");
  EXPECT_EQ(nlohmann::json::parse(p.getDescriptionText())["range"],
            nlohmann::json({"A", "B", "C", "D"}));

  // With null callbacks the text is the index itself, and parsing expects a number.
  auto plain = Parameter::createChoiceParameter(0, "Steps", 5, 2, nullptr, nullptr);
  EXPECT_EQ(plain.getValueAsText(), "2");
  plain.setValueFromText("4");
  EXPECT_EQ(plain.getChoiceValue(), 4);
  EXPECT_THROW(plain.setValueFromText("four"), std::invalid_argument);
}

TEST(Parameter, FloatTextsAndDescriptions) {
  auto p = Parameter::createFloatParameter(3, "Mix", 0.0f, 1.0f, 0.1f, Mode::Linear, 1.0f);
  EXPECT_EQ(p.getValueAsText(), "0.100000");
  // The leading number is used and the rest ignored; 2.5 is then clamped to the maximum.
  p.setValueFromText("2.5dB");
  EXPECT_EQ(p.getNormalisedValue(), 1.0f);
  // Text without a number and a number too large for float give different exception types, as
  // std::stof does.
  EXPECT_THROW(p.setValueFromText("dB"), std::invalid_argument);
  EXPECT_THROW(p.setValueFromText("1e99"), std::out_of_range);
  // The default is 0.1f widened to double, hence the long digits. The keys are in alphabetical
  // order, as nlohmann::json sorts them.
  EXPECT_EQ(
      p.getDescriptionText(),
      R"({"default":0.10000000149011612,"index":3,"name":"Mix","range":[0.0,1.0],"type":"Float"})");
  EXPECT_EQ(Parameter::createIntParameter(0, "I", -2, 8, 4).getDescriptionText(),
            R"({"default":4,"index":0,"name":"I","range":[-2,8],"type":"Int"})");
  EXPECT_EQ(Parameter::createBoolParameter(1, "B", true).getDescriptionText(),
            R"({"default":true,"index":1,"name":"B","range":[false,true],"type":"Bool"})");
  EXPECT_EQ(parameterTypeName(Parameter::Type::Choice), "Choice");

  // A custom curve states no range: it follows from the curve at 0 and 1, here 2 and 6. The
  // default 3 sits at (3 - 2) / 4 = 0.25.
  const auto custom = Parameter::createFloatParameter(
      0, "Custom", 3.0f, [](float v) { return 2.0f + 4.0f * v; },
      [](float x) { return (x - 2.0f) / 4.0f; });
  EXPECT_EQ(custom.getMin(), 2.0f);
  EXPECT_EQ(custom.getMax(), 6.0f);
  EXPECT_FLOAT_EQ(custom.getNormalisedValue(), 0.25f);
}

TEST(Parameter, CopiesTakeTheCurrentValue) {
  auto p = Parameter::createFloatParameter(0, "Gain", -60.0f, 12.0f, 0.0f, Mode::Linear, 1.0f);
  p.setNormalisedValue(0.75f);
  // The copy must hold its own value, so the later change to p may not reach it.
  Parameter copy = p;
  p.setNormalisedValue(0.1f);
  EXPECT_EQ(copy.getNormalisedValue(), 0.75f);
  copy = p;
  EXPECT_EQ(copy.getNormalisedValue(), 0.1f);
  EXPECT_FLOAT_EQ(copy.normalisedToPlain(1.0f), 12.0f);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
