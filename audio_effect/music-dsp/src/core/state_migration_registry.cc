/*
 * Keeps migration steps sorted by version and brings a saved JSON state up to date by running, in
 * ascending order, those newer than the state's own version.
 */
#include "music_dsp/core/state_migration_registry.h"

#include <utility>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {

void StateMigrationRegistry::addMigration(const std::string& version, StateMigrationStep step) {
  const auto parsed = Version::parse(version);
  // A multimap inserts after the equal keys already present.
  steps.emplace(parsed, std::move(step));
}

std::string StateMigrationRegistry::migrate(const std::string& state) const {
  try {
    nlohmann::json value = parseJsonText(state);
    // A state without a version keeps this default-constructed one as its starting point.
    Version::SemanticVersion stateVersion;
    if (value.is_object() && value.contains("version")) {
      stateVersion = Version::parse(value.at("version").get<std::string>());
    }
    // upper_bound leaves out steps of the state's own version: a state at 1.2.0 skips a 1.2.0 step
    // and runs a 1.3.0 one.
    for (auto it = steps.upper_bound(stateVersion); it != steps.end(); ++it) it->second(value);
    value["version"] = Version::getVersionString();
    return dumpJson(value);
  } catch (const std::exception&) {
    // Unparsable text, a bad version or a throwing step all end in an empty string.
    return "";
  }
}

}  // namespace MusicDSP
}  // namespace Quillmar
