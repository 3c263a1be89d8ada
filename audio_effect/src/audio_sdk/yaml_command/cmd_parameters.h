// The records of the effect layer's YAML texts: one command of a command list
// and one effect description, with the YAML conversions that fill them.
#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/parameter.h"

namespace ostrel {

// One effect of a command list. A parameter name stands in at most one of the
// three parameter maps, chosen by the kind of its value in the text.
struct CmdParameters {
  std::string effect;
  std::map<std::string, float> parameters;
  std::map<std::string, std::vector<float>> vectorParameters;
  std::map<std::string, std::map<std::string, float>> mapParameters;
  std::map<std::string, std::string> chunk;
  std::map<std::string, std::string> misc;
  std::vector<std::string> input;
  std::vector<std::string> output;
};

// One effect description: its name and its parameters, each with a range
// collapsed onto its value.
struct EffectInfo {
  std::string effectName;
  std::vector<Parameter> parameters;
};

}  // namespace ostrel

namespace YAML {

// A map of name to number, in document order.
template <>
struct convert<std::vector<ostrel::Parameter>> {
  static bool decode(const Node& node, std::vector<ostrel::Parameter>& parameters);
};

// Never fails by itself: missing keys leave their fields empty.
template <>
struct convert<ostrel::CmdParameters> {
  static bool decode(const Node& node, ostrel::CmdParameters& command);
};

// Needs a map; "effect_name" names the effect, else "effect".
template <>
struct convert<ostrel::EffectInfo> {
  static bool decode(const Node& node, ostrel::EffectInfo& info);
};

}  // namespace YAML
