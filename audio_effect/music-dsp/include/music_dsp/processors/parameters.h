// A processor's parameter list, built by appending so that a parameter's
// index is its position, and the operations every processor shares over it:
// lookup, texts, and applying block parameter changes and settings objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/core/parameter_changes.h"
#include "music_dsp/processors/parameter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class IProcessor;

using Parameters = std::vector<Parameter>;

// Throw std::out_of_range for an index that is not a position in the list.
Parameter& getParameterByIndex(Parameters& parameters, std::int32_t index);
const Parameter& getParameterByIndex(const Parameters& parameters, std::int32_t index);
bool isValidParameterIndex(const Parameters& parameters, std::int32_t index);

// Each appends the factory's parameter with index = the list size and
// answers that index; the factories' std::invalid_argument passes through
// and nothing is appended then. `unit` is the plain value's unit text
// (Parameter::getUnit).
std::int32_t appendFloatParameter(Parameters& parameters, std::string name, float min, float max,
                                  float defaultValue, Parameter::ScalingMode mode,
                                  float scalingPower, std::string unit = {});
std::int32_t appendFloatParameter(Parameters& parameters, std::string name, float defaultValue,
                                  Parameter::Curve normalisedToPlain,
                                  Parameter::Curve plainToNormalised);
std::int32_t appendIntParameter(Parameters& parameters, std::string name, int min, int max,
                                int defaultValue, std::string unit = {});
std::int32_t appendBoolParameter(Parameters& parameters, std::string name, bool defaultValue);
std::int32_t appendChoiceParameter(Parameters& parameters, std::string name, int numChoices,
                                   int defaultIndex, Parameter::ChoiceToText choiceToText,
                                   Parameter::TextToChoice textToChoice);

// The first parameter of the processor's list with that name, or null.
Parameter* findParameterByName(IProcessor& processor, const std::string& name);

// {name: value}: Float plain value, Int integer, Bool boolean, Choice text.
nlohmann::json parametersToJson(const Parameters& parameters);
std::string parametersToJsonText(const Parameters& parameters);
// A JSON array of each parameter's description, in list order.
std::string getParametersDescriptionText(const Parameters& parameters);

// Each parameter with a queue in the changes takes the value of the queue's
// last point; queues of unknown indices are ignored. Audio thread: allocates
// nothing.
void applyBlockParameterChanges(Parameters& parameters, const Core::ParameterChanges& changes);

// Logs one WARNING line on the print-log for every name of `values` (a JSON
// object of {parameter name: value}) that none of the parameters has, and
// for every value of a Choice parameter that is none of its choice texts,
// naming the processor, the parameter and the text, with the parameters or
// choices there are, and for a choice text the choice it reads as; and for
// every number outside a Float or Int parameter's range, naming the range
// and the end of it that is taken instead. Reading
// goes on as before: an unknown name is ignored and an unknown choice text
// reads as the parameter's text-to-choice function makes it (the first
// choice for most; "AllPass" for the filter types); stored settings may
// rely on that. Any other `values` is left alone.
void warnAboutUnknownSettings(const std::string& processorName, const Parameters& parameters,
                              const nlohmann::json& values);

// Applies a JSON object of {parameter name: value} through one processed
// sample, so each value takes effect through the processor's own parameter
// handling; prepares the processor before and after. Throws the JSON
// library's parse error for a bad text, and std::invalid_argument when a
// value does not convert, in which case nothing has been applied. Unknown
// names and choice texts are warned about (warnAboutUnknownSettings).
void applyParameterSettings(IProcessor& processor, const std::string& settings);

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
