#include "common_util/log/level.h"

namespace kivolog {

const char* levelName(Level level) {
  switch (level) {
    case Level::All: return "ALL";
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Fatal: return "FATAL";
    case Level::Error: return "ERROR";
    case Level::Warning: return "WARNING";
    case Level::Verbose: return "VERBOSE";
    case Level::Info: return "INFO";
  }
  return "UNKNOWN";
}

const char* configurationTypeName(ConfigurationType type) {
  switch (type) {
    case ConfigurationType::Enabled: return "ENABLED";
    case ConfigurationType::Format: return "FORMAT";
    case ConfigurationType::MillisecondsWidth: return "MILLISECONDS_WIDTH";
  }
  return "UNKNOWN";
}

}  // namespace kivolog
