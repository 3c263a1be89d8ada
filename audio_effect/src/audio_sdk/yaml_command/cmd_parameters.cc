/*
 * Fills the command and effect records from yaml-cpp nodes; the library calls these decoders
 * whenever a node is converted with as<T>(). Returning false makes that conversion throw, and a
 * failing nested conversion throws straight through the decoder. The command decoder skips
 * parameter shapes it does not know, while the effect decoder passes its parameters on to the
 * strict map decoder above it.
 */
#include "audio_effect/src/audio_sdk/yaml_command/cmd_parameters.h"

namespace YAML {

bool convert<std::vector<ostrel::Parameter>>::decode(const Node& node,
                                                     std::vector<ostrel::Parameter>& parameters) {
  // This full specialization replaces the library's own vector conversion, which expects a
  // sequence; here a sequence is refused.
  if (!node.IsMap()) return false;
  parameters.clear();
  for (const auto& pair : node) {
    const float value = pair.second.as<float>();
    parameters.emplace_back(pair.first.as<std::string>(), value);
  }
  return true;
}

bool convert<ostrel::CmdParameters>::decode(const Node& node, ostrel::CmdParameters& command) {
  // A key counts as present whatever its value, a null one included.
  if (const Node effect = node["effect"]) command.effect = effect.as<std::string>();
  if (const Node parameter = node["parameter"]; parameter && parameter.IsMap()) {
    for (const auto& pair : parameter) {
      const std::string name = pair.first.as<std::string>();
      const Node& value = pair.second;
      // A null value is none of the three kinds, so its name enters no map. A scalar that is not a
      // number throws instead of being skipped.
      if (value.IsScalar()) {
        command.parameters[name] = value.as<float>();
      } else if (value.IsSequence()) {
        command.vectorParameters[name] = value.as<std::vector<float>>();
      } else if (value.IsMap()) {
        command.mapParameters[name] = value.as<std::map<std::string, float>>();
      }
    }
  }
  if (const Node chunk = node["chunk"])
    command.chunk = chunk.as<std::map<std::string, std::string>>();
  if (const Node input = node["input"]) command.input = input.as<std::vector<std::string>>();
  if (const Node output = node["output"]) command.output = output.as<std::vector<std::string>>();
  if (const Node misc = node["misc"]) command.misc = misc.as<std::map<std::string, std::string>>();
  return true;
}

bool convert<ostrel::EffectInfo>::decode(const Node& node, ostrel::EffectInfo& info) {
  if (!node.IsMap()) return false;
  if (const Node name = node["effect_name"]) {
    info.effectName = name.as<std::string>();
  } else if (const Node effect = node["effect"]) {
    info.effectName = effect.as<std::string>();
  }
  info.parameters.clear();
  if (const Node parameter = node["parameter"]) {
    // Unlike in a command, a parameter list is an error here: the map decoder returns false and
    // as() throws.
    info.parameters = parameter.as<std::vector<ostrel::Parameter>>();
  }
  return true;
}

}  // namespace YAML
