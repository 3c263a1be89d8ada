// One control of a processor: its current value normalised to 0..1 in a
// lock-free atomic, and the converters between that value, the plain value in
// the parameter's own unit and the text form used in state texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "music_dsp/core/copyable_atomic.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class Parameter {
 public:
  enum class Type : std::int32_t { Float = 0, Int = 1, Bool = 2, Choice = 3 };
  // The curve between normalised and plain values of a Float parameter.
  enum class ScalingMode : std::int32_t { Linear = 0, Logarithmic = 1, Power = 2 };

  using Curve = std::function<float(float)>;
  using ChoiceToText = std::function<std::string(int)>;
  using TextToChoice = std::function<int(const std::string&)>;

  static Parameter createBoolParameter(std::int32_t index, std::string name, bool defaultValue);
  static Parameter createIntParameter(std::int32_t index, std::string name, int min, int max,
                                      int defaultValue);
  // Throws std::invalid_argument for a scaling power <= 0, a logarithmic
  // range that is not wholly positive or wholly negative, or an unknown mode.
  static Parameter createFloatParameter(std::int32_t index, std::string name, float min, float max,
                                        float defaultValue, ScalingMode mode, float scalingPower);
  // The caller's curves, stored unchanged; min and max are their ends.
  static Parameter createFloatParameter(std::int32_t index, std::string name, float defaultValue,
                                        Curve normalisedToPlain, Curve plainToNormalised);
  // Empty converters become decimal formatting and parsing of the index.
  static Parameter createChoiceParameter(std::int32_t index, std::string name, int numChoices,
                                         int defaultIndex, ChoiceToText choiceToText,
                                         TextToChoice textToChoice);

  std::int32_t getIndex() const { return index; }
  const std::string& getName() const { return name; }
  float getMin() const { return min; }
  float getMax() const { return max; }
  // The plain default value.
  float getDefaultValue() const { return defaultValue; }
  Type getType() const { return type; }
  bool hasType(Type t) const { return type == t; }

  // Safe from any thread: one atomic load or store each.
  float getNormalisedValue() const { return value.load(); }
  // Clamped into 0..1; a NaN leaves the value as it was.
  void setNormalisedValue(float normalisedValue);
  float normalisedToPlain(float normalisedValue) const;
  float plainToNormalised(float plainValue) const;
  float getPlainValue() const;
  // A plain value whose normalised form is not finite leaves the value as it
  // was.
  void setPlainValue(float plainValue);
  void setPlainValue(int plainValue);
  void setPlainValue(bool plainValue);

  static bool normalisedToBool(float normalisedValue) { return normalisedValue >= 0.5f; }
  // Rounded to the nearest whole number, halves away from zero.
  static std::int32_t plainToInt(float plainValue);
  static std::int32_t plainToChoice(float plainValue);
  bool getBoolValue() const;
  std::int32_t getIntValue() const;
  std::int32_t getChoiceValue() const;

  // Texts allocate: control threads only.
  std::string normalisedValueToText(float normalisedValue) const;
  // Lets the exceptions of the number readings (and of a caller's
  // text-to-choice function) through.
  float textToNormalisedValue(const std::string& text) const;
  std::string getValueAsText() const;
  void setValueFromText(const std::string& text);
  // Compact JSON: "default", "index", "name", "range", "type".
  std::string getDescriptionText() const;

  // The unit of the plain value as a short text ("dB", "ms", "Hz"), empty
  // where the value has none or the name already says it. Read by the
  // parameter tables of the documentation; no processing depends on it.
  const std::string& getUnit() const { return unit; }
  void setUnit(std::string text) { unit = std::move(text); }

 private:
  Parameter(std::int32_t index, std::string name, float min, float max, float defaultValue,
            Type type, Curve normalisedToPlain, Curve plainToNormalised);

  std::int32_t index;
  std::string name;
  float min;
  float max;
  float defaultValue;
  Type type;
  copyable_atomic<float> value;
  ChoiceToText choiceToText;
  TextToChoice textToChoice;
  Curve normalisedToPlainCurve;
  Curve plainToNormalisedCurve;
  std::string unit;
};

// The printed names "Float", "Int", "Bool", "Choice".
std::string parameterTypeName(Parameter::Type type);

// The curves of a Float parameter over min..max. Throw std::invalid_argument
// for an unknown mode.
Parameter::Curve scaling_normalised_to_plain_fn(Parameter::ScalingMode mode, float scalingPower,
                                                float min, float max);
Parameter::Curve scaling_plain_to_normalised_fn(Parameter::ScalingMode mode, float scalingPower,
                                                float min, float max);

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
