#include "music_dsp/processors/processor_state.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/version.h"
#include "music_dsp/processors/state_transforms.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

std::string writeProcessorState(const Parameters& parameters) {
  nlohmann::json state;
  state["parameters"] = parametersToJson(parameters);
  state["version"] = Version::getVersionString();
  return dumpJson(state);
}

std::vector<std::uint8_t> writeProcessorStateBytes(const Parameters& parameters) {
  const std::string text = writeProcessorState(parameters);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool readProcessorState(std::string state, Parameters& parameters) {
  try {
    StateMigrationRegistry registry;
    registry.addMigration("12.0.0", StateTransforms::updateParametersFormatToV12(parameters));
    registry.addMigration("13.0.0", StateTransforms::updateParametersFormatToV13());
    state = registry.migrate(state);
    // A failed migration answers "", which does not parse either.
    const nlohmann::json value = parseJsonText(state);
    if (!value.is_object() || !value.contains("parameters")) return false;
    const nlohmann::json& values = value.at("parameters");
    if (!values.is_null() && !values.is_object()) return false;

    // Convert every value first and apply only when all convert, so a bad
    // value never leaves the processor half in the old state and half in the
    // new one.
    std::vector<std::pair<Parameter*, float>> updates;
    for (auto& parameter : parameters) {
      if (!values.is_object() || !values.contains(parameter.getName())) continue;
      const nlohmann::json& member = values.at(parameter.getName());
      if (!member.is_primitive()) continue;
      const std::string text = member.is_string() ? member.get<std::string>() : member.dump();
      const float normalised = parameter.textToNormalisedValue(text);
      // "nan" reads as a float without an error but is no value.
      if (std::isnan(normalised)) return false;
      updates.emplace_back(&parameter, normalised);
    }
    for (const auto& update : updates) update.first->setNormalisedValue(update.second);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool readProcessorState(const std::vector<std::uint8_t>& state, Parameters& parameters) {
  return readProcessorState(std::string(state.begin(), state.end()), parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
