/*
 * Builds, looks up, serialises and sets the parameter lists that processors own. The append
 * functions give a new parameter the list's current size as its index, so index and position
 * agree, and the lookups and change appliers rely on that. Settings arrive as JSON text:
 * applyParameterSettings first logs what will be ignored, moved into range or refused, then
 * converts the values to normalised numbers and sends them through the processor's own process
 * call as parameter changes. The writers go the other way, from current values to JSON keyed by
 * parameter name.
 */
#include "music_dsp/processors/parameters.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "music_dsp/core/block.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// Evaluated before the push, so the first parameter gets 0 and the fourth gets 3. Inserting or
// erasing elsewhere in the list would break the match between index and position that
// getParameterByIndex and applyBlockParameterChanges depend on.
std::int32_t nextIndex(const Parameters& parameters) {
  return static_cast<std::int32_t>(parameters.size());
}

std::int32_t append(Parameters& parameters, Parameter parameter) {
  parameters.push_back(std::move(parameter));
  // Read back from the stored element, because the argument has been moved from by now.
  return parameters.back().getIndex();
}

// A string as it stands, any other value in its compact JSON form.
std::string valueText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The texts of a Choice parameter's choices, in order.
std::vector<std::string> choiceTexts(const Parameter& parameter) {
  std::vector<std::string> texts;
  // The maximum is taken as the last index, not the count, so the loop includes it: a maximum of 3
  // gives four texts.
  const int last = static_cast<int>(parameter.getMax());
  for (int i = 0; i <= last; ++i) {
    texts.push_back(parameter.normalisedValueToText(parameter.plainToNormalised(static_cast<float>(i))));
  }
  return texts;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string list;
  // Once one text is in, the list holds at least its two quotes, so the empty test is true for the
  // first text alone, even when that text is "". Texts A and B give "A", "B".
  for (const std::string& text : texts) list += (list.empty() ? "\"" : ", \"") + text + "\"";
  return list;
}

// A number outside a parameter's range is taken as the nearest end of it:
// one WARNING line says so. A text that is no number is left to the reader.
void warnIfOutsideRange(const std::string& processorName, const Parameter& parameter,
                        const std::string& text) {
  float plain = 0.0f;
  try {
    // std::stoi stops at the decimal point, so "3.7" for an Int parameter is compared as 3. A
    // number too large for the type throws and leaves without a warning.
    plain = parameter.hasType(Parameter::Type::Int) ? static_cast<float>(std::stoi(text))
                                                    : std::stof(text);
  } catch (const std::exception&) {
    return;
  }
  // A NaN fails both comparisons and returns here without a warning; applyParameterSettings
  // refuses it later.
  if (!(plain < parameter.getMin() || plain > parameter.getMax())) return;
  const float taken = plain < parameter.getMin() ? parameter.getMin() : parameter.getMax();
  log_printf(OSTREL_LOG_WARNING,
             "processor \"%s\", parameter \"%s\": %s is outside its range %g to %g; %g is taken",
             processorName.c_str(), parameter.getName().c_str(), text.c_str(),
             static_cast<double>(parameter.getMin()), static_cast<double>(parameter.getMax()),
             static_cast<double>(taken));
}

}  // namespace

Parameter& getParameterByIndex(Parameters& parameters, std::int32_t index) {
  const auto& constant = parameters;
  // The cast only gives back the access the caller already had, since its list is not const. The
  // bounds check stays in the const overload.
  return const_cast<Parameter&>(getParameterByIndex(constant, index));
}

// Throws std::out_of_range instead of clamping. Callers that prefer to skip a bad index test it
// with isValidParameterIndex first, as applyBlockParameterChanges does.
const Parameter& getParameterByIndex(const Parameters& parameters, std::int32_t index) {
  if (!isValidParameterIndex(parameters, index)) {
    throw std::out_of_range("getParameterByIndex: invalid parameter index " +
                            std::to_string(index));
  }
  return parameters[static_cast<std::size_t>(index)];
}

// With four parameters, 0 to 3 pass while -1 and 4 fail; an empty list has no valid index.
bool isValidParameterIndex(const Parameters& parameters, std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < parameters.size();
}

std::int32_t appendFloatParameter(Parameters& parameters, std::string name, float min, float max,
                                  float defaultValue, Parameter::ScalingMode mode,
                                  float scalingPower, std::string unit) {
  Parameter parameter = Parameter::createFloatParameter(nextIndex(parameters), std::move(name), min,
                                                        max, defaultValue, mode, scalingPower);
  // The unit has to be set before the parameter is moved into the list.
  parameter.setUnit(std::move(unit));
  return append(parameters, std::move(parameter));
}

// This form takes no minimum or maximum: the two curves define the mapping, one in each direction,
// so they should be inverses of each other.
std::int32_t appendFloatParameter(Parameters& parameters, std::string name, float defaultValue,
                                  Parameter::Curve normalisedToPlain,
                                  Parameter::Curve plainToNormalised) {
  return append(parameters, Parameter::createFloatParameter(
                                nextIndex(parameters), std::move(name), defaultValue,
                                std::move(normalisedToPlain), std::move(plainToNormalised)));
}

std::int32_t appendIntParameter(Parameters& parameters, std::string name, int min, int max,
                                int defaultValue, std::string unit) {
  Parameter parameter =
      Parameter::createIntParameter(nextIndex(parameters), std::move(name), min, max, defaultValue);
  parameter.setUnit(std::move(unit));
  return append(parameters, std::move(parameter));
}

std::int32_t appendBoolParameter(Parameters& parameters, std::string name, bool defaultValue) {
  return append(parameters, Parameter::createBoolParameter(nextIndex(parameters), std::move(name),
                                                           defaultValue));
}

// choiceToText should answer for each index from 0 to numChoices - 1, because the warning about an
// unlisted text asks for them one by one.
std::int32_t appendChoiceParameter(Parameters& parameters, std::string name, int numChoices,
                                   int defaultIndex, Parameter::ChoiceToText choiceToText,
                                   Parameter::TextToChoice textToChoice) {
  return append(parameters, Parameter::createChoiceParameter(
                                nextIndex(parameters), std::move(name), numChoices, defaultIndex,
                                std::move(choiceToText), std::move(textToChoice)));
}

// Compares names exactly, case included, and gives the first match or nullptr. The pointer refers
// to the parameter itself, so a change through it changes the processor's list.
Parameter* findParameterByName(IProcessor& processor, const std::string& name) {
  for (auto& parameter : processor.getParameters()) {
    if (parameter.getName() == name) return &parameter;
  }
  return nullptr;
}

nlohmann::json parametersToJson(const Parameters& parameters) {
  // Starting from an object makes an empty list come out as {} and not null. Parameters that share
  // a name share a key, and the later one's value stays.
  nlohmann::json values = nlohmann::json::object();
  for (const auto& parameter : parameters) {
    switch (parameter.getType()) {
      case Parameter::Type::Float: {
        // JSON has no non-finite numbers (they would be written as null and
        // the state would not read back); a caller's curve that answers one
        // is written as the default.
        const float plain = parameter.getPlainValue();
        values[parameter.getName()] = std::isfinite(plain) ? plain : parameter.getDefaultValue();
        break;
      }
      case Parameter::Type::Int:
        values[parameter.getName()] = parameter.getIntValue();
        break;
      case Parameter::Type::Bool:
        values[parameter.getName()] = parameter.getBoolValue();
        break;
      case Parameter::Type::Choice:
        // Written as the choice's text, not its index, so that applyParameterSettings can read it
        // back through the same text conversion.
        values[parameter.getName()] = parameter.getValueAsText();
        break;
    }
  }
  return values;
}

std::string parametersToJsonText(const Parameters& parameters) {
  return dumpJson(parametersToJson(parameters));
}

std::string getParametersDescriptionText(const Parameters& parameters) {
  nlohmann::json descriptions = nlohmann::json::array();
  for (const auto& parameter : parameters) {
    // A description is JSON text already. Parsing it puts an object into the array where a plain
    // push would store an escaped string; malformed text throws.
    descriptions.push_back(nlohmann::json::parse(parameter.getDescriptionText()));
  }
  return dumpJson(descriptions);
}

void applyBlockParameterChanges(Parameters& parameters, const Core::ParameterChanges& changes) {
  for (const auto& queue : changes) {
    if (!isValidParameterIndex(parameters, queue.parameter_index) || queue.points.empty()) continue;
    parameters[static_cast<std::size_t>(queue.parameter_index)].setNormalisedValue(
        queue.points.back().value);
  }
}

// Logs only: neither the values nor the parameters change, and applyParameterSettings makes the
// actual decision afterwards. Values that are not an object hold no names to check.
void warnAboutUnknownSettings(const std::string& processorName, const Parameters& parameters,
                              const nlohmann::json& values) {
  if (!values.is_object()) return;
  std::vector<std::string> names;
  for (const auto& parameter : parameters) names.push_back(parameter.getName());
  for (const auto& [name, value] : values.items()) {
    const Parameter* known = nullptr;
    for (const auto& parameter : parameters) {
      if (parameter.getName() == name) known = &parameter;
    }
    if (known == nullptr) {
      log_printf(OSTREL_LOG_WARNING,
                 "processor \"%s\" has no parameter \"%s\"; it is ignored. Parameters: %s",
                 processorName.c_str(), name.c_str(), joined(names).c_str());
      continue;
    }
    if (known->hasType(Parameter::Type::Float) || known->hasType(Parameter::Type::Int)) {
      warnIfOutsideRange(processorName, *known, valueText(value));
      continue;
    }
    // What remains besides Choice is Bool, whose values get no warning here.
    if (!known->hasType(Parameter::Type::Choice)) continue;
    const std::string text = valueText(value);
    const std::vector<std::string> choices = choiceTexts(*known);
    bool listed = false;
    for (const std::string& choice : choices) listed = listed || choice == text;
    if (!listed) {
      // The processor's own reading of the text decides what is taken (the
      // filter types read an unknown text as "AllPass", not as the first).
      std::string outcome;
      try {
        // Converts the text to a value and back, which names the choice the processor will end up
        // with.
        outcome =
            "\"" + known->normalisedValueToText(known->textToNormalisedValue(text)) + "\" is taken";
      } catch (const std::exception&) {
        outcome = "it is refused";
      }
      log_printf(OSTREL_LOG_WARNING,
                 "processor \"%s\", parameter \"%s\": \"%s\" is no choice; %s. Choices: %s",
                 processorName.c_str(), name.c_str(), text.c_str(), outcome.c_str(),
                 joined(choices).c_str());
    }
  }
}

// Converts all the values before the processor is prepared or run, so one refused value throws
// while the parameters are still unchanged. Parameters that the settings don't mention keep their
// values.
void applyParameterSettings(IProcessor& processor, const std::string& settings) {
  const Parameters& parameters = processor.getParameters();
  Core::ParameterChanges changes(parameters.size());
  const nlohmann::json values = parseJsonText(settings);
  warnAboutUnknownSettings(processor.getName(), parameters, values);
  for (const auto& parameter : parameters) {
    if (!values.is_object() || !values.contains(parameter.getName())) continue;
    const std::string text = valueText(values.at(parameter.getName()));
    float normalised = 0.0f;
    try {
      normalised = parameter.textToNormalisedValue(text);
    } catch (const std::exception&) {
      // A failed conversion is turned into NaN so that it shares the error below with texts that
      // convert to NaN.
      normalised = std::nanf("");
    }
    // A text such as "nan" converts without an error but is no value.
    if (std::isnan(normalised)) {
      throw std::invalid_argument("Unable to set parameter with name \"" + parameter.getName() +
                                  "\" to value " + text);
    }
    changes.addParameterChange({parameter.getIndex(), 0.0, normalised});
  }

  // The changes travel in a small block through process, so whatever the processor does in
  // response to a change happens here as well.
  Core::Block input(2, 1);
  Core::Block output(2, 1);
  input.parameter_changes = std::move(changes);
  input.context.tempo = 120.0;
  output.context.tempo = 120.0;
  const PreparationSettings preparation{44100.0, 1};
  processor.prepare(preparation);
  processor.process(input, output);
  // Prepared once more after the pass: a processor whose prepare also resets, as
  // PitchCorrectionProcessor's does, drops what the pass left in its buffers. The processor stays
  // prepared for 44100 Hz, so a caller at another rate has to prepare it again.
  processor.prepare(preparation);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
