/*
 * Builds a migration step that runs convertTextValuesInPlace over the state's top-level members,
 * leaving "parameters" and "version" as they are.
 */
#include "music_dsp/core/state_transforms.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace StateTransforms {

StateMigrationStep updateNonParametersFormatToV13() {
  return [](nlohmann::json& state) {
    // A null state has no members to convert and passes through unchanged.
    if (state.is_null()) return;
    if (!state.is_object()) {
      // Inside StateMigrationRegistry::migrate this exception becomes an empty result.
      throw std::invalid_argument("updateNonParametersFormatToV13: state is not a JSON object");
    }
    const std::vector<std::string> excluded{"parameters", "version"};
    for (auto& member : state.items()) {
      // The call below receives a member's value without its key, so the top-level keys have to be
      // tested here.
      if (member.key() == "parameters" || member.key() == "version") continue;
      convertTextValuesInPlace(member.value(), excluded);
    }
  };
}

}  // namespace StateTransforms
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
