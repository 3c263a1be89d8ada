/*
 * Keeps a parameter's value as a normalised number from 0 to 1 and converts it to and from plain
 * units, text and a JSON description. Two curves do the converting, one in each direction, and
 * only the normalised number is stored, so a plain value is worked out afresh on each read. The
 * create functions check their arguments and choose the curves, and the constructor then passes
 * the default through the plain-to-normalised curve. Int and choice values come from rounding the
 * plain value, while bools are read straight from the normalised one.
 */
#include "music_dsp/processors/parameter.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

float clampUnit(float v) { return clampValue(v, 0.0f, 1.0f); }

// Being marked noreturn lets the curve builders end with this call and no return statement after
// their switch.
[[noreturn]] void throwUnknownMode() {
  throw std::invalid_argument(
      "Music DSP float Parameter constructed with unrecognised ScalingMode");
}

bool isKnownMode(Parameter::ScalingMode mode) {
  return mode == Parameter::ScalingMode::Linear || mode == Parameter::ScalingMode::Logarithmic ||
         mode == Parameter::ScalingMode::Power;
}

}  // namespace

// The returned curve captures the range by value, so it stays valid after this call. Its input is
// clamped first, so the result stays within the range.
Parameter::Curve scaling_normalised_to_plain_fn(Parameter::ScalingMode mode, float scalingPower,
                                                float min, float max) {
  switch (mode) {
    case Parameter::ScalingMode::Linear:
      return [min, max](float v) { return lerp(min, max, clampUnit(v)); };
    case Parameter::ScalingMode::Logarithmic:
      // Equal steps multiply the value by equal factors: from 20 to 20000, 0.5 gives 20 times the
      // square root of 1000, about 632. A range with both ends negative works too, since max / min
      // is still positive.
      return [min, max](float v) { return min * std::pow(max / min, clampUnit(v)); };
    case Parameter::ScalingMode::Power:
      return [min, max, scalingPower](float v) {
        // From 0 to 100 with a power of 2, an input of 0.5 gives 25, so the lower values get more
        // of the travel.
        return min + (max - min) * std::pow(clampUnit(v), scalingPower);
      };
  }
  throwUnknownMode();
}

Parameter::Curve scaling_plain_to_normalised_fn(Parameter::ScalingMode mode, float scalingPower,
                                                float min, float max) {
  // A range of one value maps every plain value to 0 rather than to 0 / 0.
  switch (mode) {
    case Parameter::ScalingMode::Linear:
      return [min, max](float x) {
        if (max == min) return 0.0f;
        return clampUnit((x - min) / (max - min));
      };
    case Parameter::ScalingMode::Logarithmic:
      return [min, max](float x) {
        if (max == min) return 0.0f;
        // A value on the other side of zero from the range lies beyond its
        // end nearest zero; take the limit there instead of the logarithm of
        // a negative number, which would store NaN.
        float ratio = x / min;
        // The tiny ratio has a logarithm near -38, which the clamp turns into the right end. For a
        // range of 20 to 20000 it is divided by 3 and gives 0. For -100 to -1 it is divided by -2
        // and gives 1, which is the -1 end.
        if (ratio <= 0.0f) ratio = FLT_MIN;
        return clampUnit(std::log10(ratio) / std::log10(max / min));
      };
    case Parameter::ScalingMode::Power:
      return [min, max, scalingPower](float x) {
        if (max == min) return 0.0f;
        // The inner clamp comes before the root because a negative base with a fractional exponent
        // gives NaN. With 0 to 100 and a power of 2, 25 becomes 0.25 and then 0.5.
        return clampUnit(std::pow(clampUnit((x - min) / (max - min)), 1.0f / scalingPower));
      };
  }
  throwUnknownMode();
}

std::string parameterTypeName(Parameter::Type type) {
  switch (type) {
    case Parameter::Type::Float:
      return "Float";
    case Parameter::Type::Int:
      return "Int";
    case Parameter::Type::Bool:
      return "Bool";
    case Parameter::Type::Choice:
      return "Choice";
  }
  return "Unknown";
}

Parameter::Parameter(std::int32_t index_, std::string name_, float min_, float max_,
                     float defaultValue_, Type type_, Curve normalisedToPlain,
                     Curve plainToNormalised)
    : index(index_),
      name(std::move(name_)),
      min(min_),
      max(max_),
      defaultValue(defaultValue_),
      type(type_),
      normalisedToPlainCurve(std::move(normalisedToPlain)),
      plainToNormalisedCurve(std::move(plainToNormalised)) {
  // The this-> matters: the bare name is the constructor argument, which has been moved from by
  // now. The curves must already be in their members, so the value is stored in the body.
  value.store(this->plainToNormalised(defaultValue));
}

Parameter Parameter::createBoolParameter(std::int32_t index, std::string name, bool defaultValue) {
  return Parameter(index, std::move(name), 0.0f, 1.0f, defaultValue ? 1.0f : 0.0f, Type::Bool,
                   scaling_normalised_to_plain_fn(ScalingMode::Linear, 1.0f, 0.0f, 1.0f),
                   scaling_plain_to_normalised_fn(ScalingMode::Linear, 1.0f, 0.0f, 1.0f));
}

// The range is held as floats and the value is not snapped to whole steps when stored; rounding
// happens on reading. Integers beyond 16777216 may not be exact as floats.
Parameter Parameter::createIntParameter(std::int32_t index, std::string name, int min, int max,
                                        int defaultValue) {
  const auto fmin = static_cast<float>(min);
  const auto fmax = static_cast<float>(max);
  return Parameter(index, std::move(name), fmin, fmax, static_cast<float>(defaultValue), Type::Int,
                   scaling_normalised_to_plain_fn(ScalingMode::Linear, 1.0f, fmin, fmax),
                   scaling_plain_to_normalised_fn(ScalingMode::Linear, 1.0f, fmin, fmax));
}

Parameter Parameter::createFloatParameter(std::int32_t index, std::string name, float min,
                                          float max, float defaultValue, ScalingMode mode,
                                          float scalingPower) {
  // The inverse curve raises to 1 / scalingPower, so zero has no inverse. The check applies in
  // every mode, even those that do not use the power.
  if (scalingPower <= 0.0f) {
    throw std::invalid_argument(
        "Parameter::createFloatParameter: scaling_power should be greater than 0.");
  }
  // The product is zero or negative when an end is zero or the signs differ, and in those cases
  // the ratio max / min has no usable logarithm.
  if (mode == ScalingMode::Logarithmic && min * max <= 0.0f) {
    throw std::invalid_argument(
        "Invalid min and max values for logarithmic scaling parameter. Must be both positive or "
        "both negative.");
  }
  if (!isKnownMode(mode)) throwUnknownMode();
  Curve plainToNormalised = scaling_plain_to_normalised_fn(mode, scalingPower, min, max);
  Curve normalisedToPlain = scaling_normalised_to_plain_fn(mode, scalingPower, min, max);
  return Parameter(index, std::move(name), min, max, defaultValue, Type::Float,
                   std::move(normalisedToPlain), std::move(plainToNormalised));
}

Parameter Parameter::createFloatParameter(std::int32_t index, std::string name, float defaultValue,
                                          Curve normalisedToPlain, Curve plainToNormalised) {
  // The range is whatever the given curve returns at 0 and 1, so it has to be read before the
  // curve is moved into the constructor. A falling curve gives a min above its max.
  const float min = normalisedToPlain(0.0f);
  const float max = normalisedToPlain(1.0f);
  return Parameter(index, std::move(name), min, max, defaultValue, Type::Float,
                   std::move(normalisedToPlain), std::move(plainToNormalised));
}

Parameter Parameter::createChoiceParameter(std::int32_t index, std::string name, int numChoices,
                                           int defaultIndex, ChoiceToText choiceToText,
                                           TextToChoice textToChoice) {
  // Choices are the whole numbers from 0 to numChoices - 1, so three choices sit at 0, 0.5 and 1
  // when normalised.
  const float max = static_cast<float>(numChoices - 1);
  Parameter parameter(index, std::move(name), 0.0f, max, static_cast<float>(defaultIndex),
                      Type::Choice,
                      scaling_normalised_to_plain_fn(ScalingMode::Linear, 1.0f, 0.0f, max),
                      scaling_plain_to_normalised_fn(ScalingMode::Linear, 1.0f, 0.0f, max));
  // Without converters from the caller, a choice is written and read as its decimal index.
  parameter.choiceToText =
      choiceToText ? std::move(choiceToText) : [](int i) { return std::to_string(i); };
  parameter.textToChoice = textToChoice ? std::move(textToChoice)
                                        : [](const std::string& text) { return std::stoi(text); };
  return parameter;
}

// A NaN (from automation, a host or a curve) is no value: the parameter keeps
// its last one, so its state always writes out as a number and reads back.
void Parameter::setNormalisedValue(float normalisedValue) {
  // Infinities are not dropped here but clamped, so positive infinity stores 1.
  if (std::isnan(normalisedValue)) return;
  value.store(clampUnit(normalisedValue));
}

float Parameter::normalisedToPlain(float normalisedValue) const {
  return normalisedToPlainCurve(normalisedValue);
}

float Parameter::plainToNormalised(float plainValue) const {
  return plainToNormalisedCurve(plainValue);
}

float Parameter::getPlainValue() const { return normalisedToPlain(getNormalisedValue()); }

void Parameter::setPlainValue(float plainValue) {
  const float normalised = plainToNormalised(plainValue);
  // The check is made on the curve's result, so it catches a bad input as well as a curve that
  // fails. The result is stored without a further clamp: the built-in curves already clamp, and a
  // custom one has to stay within 0 to 1 itself.
  if (!std::isfinite(normalised)) return;
  value.store(normalised);
}

void Parameter::setPlainValue(int plainValue) { setPlainValue(static_cast<float>(plainValue)); }

void Parameter::setPlainValue(bool plainValue) { setPlainValue(plainValue ? 1.0f : 0.0f); }

std::int32_t Parameter::plainToInt(float plainValue) {
  // Defined for every float: NaN reads as 0, values beyond the range saturate.
  if (std::isnan(plainValue)) return 0;
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The work is done in double
  // because the largest 32-bit int has no exact float.
  const double rounded = std::round(static_cast<double>(plainValue));
  if (rounded <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

std::int32_t Parameter::plainToChoice(float plainValue) { return plainToInt(plainValue); }

bool Parameter::getBoolValue() const { return normalisedToBool(getNormalisedValue()); }

// For a range of 0 to 10, a stored 0.26 is 2.6 in plain units and reads as 3.
std::int32_t Parameter::getIntValue() const { return plainToInt(getPlainValue()); }

std::int32_t Parameter::getChoiceValue() const { return plainToChoice(getPlainValue()); }

std::string Parameter::normalisedValueToText(float normalisedValue) const {
  switch (type) {
    case Type::Float: {
      // "%f" of the largest float is 46 characters.
      char text[64];
      // A minus sign and the terminating zero bring the longest text to 48 bytes, within the 64
      // available.
      std::snprintf(text, sizeof text, "%f",
                    static_cast<double>(normalisedToPlain(normalisedValue)));
      return text;
    }
    case Type::Int:
      return std::to_string(plainToInt(normalisedToPlain(normalisedValue)));
    case Type::Bool:
      return normalisedToBool(normalisedValue) ? "true" : "false";
    case Type::Choice:
      return choiceToText(plainToChoice(normalisedToPlain(normalisedValue)));
  }
  return "";
}

// Numbers are read from the start of the text, so "3.7" gives 3 for an Int, and text that does not
// start with a number throws. For a Bool, anything but exactly "true" is false.
float Parameter::textToNormalisedValue(const std::string& text) const {
  switch (type) {
    case Type::Float:
      return plainToNormalised(std::stof(text));
    case Type::Int:
      return plainToNormalised(static_cast<float>(std::stoi(text)));
    case Type::Bool:
      return text == "true" ? 1.0f : 0.0f;
    case Type::Choice:
      return plainToNormalised(static_cast<float>(textToChoice(text)));
  }
  return 0.0f;
}

std::string Parameter::getValueAsText() const {
  return normalisedValueToText(getNormalisedValue());
}

void Parameter::setValueFromText(const std::string& text) {
  // If the text cannot be read, the exception goes to the caller and the stored value is
  // unchanged.
  setNormalisedValue(textToNormalisedValue(text));
}

std::string Parameter::getDescriptionText() const {
  nlohmann::json description;
  description["index"] = index;
  description["name"] = name;
  description["type"] = parameterTypeName(type);
  switch (type) {
    case Type::Float:
      description["range"] = {min, max};
      description["default"] = defaultValue;
      break;
    case Type::Int:
      // The bounds are converted to integers so that the JSON shows 10 and not 10.0.
      description["range"] = {plainToInt(min), plainToInt(max)};
      description["default"] = plainToInt(defaultValue);
      break;
    case Type::Bool:
      description["range"] = {false, true};
      description["default"] = normalisedToBool(defaultValue);
      break;
    case Type::Choice: {
      nlohmann::json names = nlohmann::json::array();
      // The last index is included: three choices have a max of 2 and list the texts of 0, 1 and
      // 2.
      for (int i = 0; static_cast<float>(i) <= max; ++i) names.push_back(choiceToText(i));
      description["range"] = names;
      description["default"] = choiceToText(plainToChoice(defaultValue));
      break;
    }
  }
  return dumpJson(description);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
