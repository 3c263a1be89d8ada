// Migration steps of the processor-parameter format of state texts.
#pragma once

#include <string>

#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace StateTransforms {

// Turns the old array form [{"name", "plain_value"}, ...] of "parameters"
// into the object form {name: value text}; the step keeps its own copy of
// the list. A name the list lacks, or a value that does not read, fails it.
StateMigrationStep updateParametersFormatToV12(const Parameters& parameters);
// Turns number and boolean texts in "parameters" into typed values.
StateMigrationStep updateParametersFormatToV13();
// Adds a parameter that a state lacks with its old default text, so a state
// written before the default changed keeps its behaviour.
StateMigrationStep rememberOldDefaultParameter(std::string name, std::string oldDefaultText);

}  // namespace StateTransforms
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
