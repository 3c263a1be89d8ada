// Migration steps shared by the readers of graph and node states.
#pragma once

#include "music_dsp/core/state_migration_registry.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace StateTransforms {

// Turns number and boolean texts into typed values in every member of the
// state other than "parameters" and "version" (at every depth). A null state
// is left alone; a state that is not an object fails the step.
StateMigrationStep updateNonParametersFormatToV13();

}  // namespace StateTransforms
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
