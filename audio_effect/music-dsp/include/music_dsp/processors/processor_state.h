// A processor's state text: its parameter values and the library version,
// written compactly with sorted keys, and read back from any older version
// through migration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// {"parameters":{...},"version":"12.2.2"}.
std::string writeProcessorState(const Parameters& parameters);
std::vector<std::uint8_t> writeProcessorStateBytes(const Parameters& parameters);

// True when the state was applied. A text that is not a JSON object, has no
// "parameters" object (null counts as empty), or holds a value that does not
// convert for its parameter answers false and leaves every parameter as it
// was. Never throws a std::exception.
bool readProcessorState(std::string state, Parameters& parameters);
bool readProcessorState(const std::vector<std::uint8_t>& state, Parameters& parameters);

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
