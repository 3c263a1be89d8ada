// Names the severities of a log statement and the kinds of setting a logger's
// configuration holds, each as single-bit values.
#pragma once

#include <cstdint>

namespace kivolog {

enum class Level : uint16_t {
  All = 1,  // the common entry: serves every level that has none of its own
  Trace = 2,
  Debug = 4,
  Fatal = 8,
  Error = 16,
  Warning = 32,
  Verbose = 64,
  Info = 128,
};

// "ALL", "TRACE", ... "INFO"; "UNKNOWN" for any other value.
const char* levelName(Level level);

// Runs step for TRACE, DEBUG, FATAL, ERROR, WARNING, VERBOSE and INFO in this
// order; a step that answers true stops the walk.
template <typename Step>
void forEachLevel(Step step) {
  for (uint32_t value = static_cast<uint32_t>(Level::Trace);
       value <= static_cast<uint32_t>(Level::Info); value <<= 1) {
    if (step(static_cast<Level>(value))) return;
  }
}

enum class ConfigurationType : uint16_t {
  Enabled = 1,
  Format = 2,
  MillisecondsWidth = 4,
};

// "ENABLED", "FORMAT", "MILLISECONDS_WIDTH"; "UNKNOWN" for any other value.
const char* configurationTypeName(ConfigurationType type);

}  // namespace kivolog
