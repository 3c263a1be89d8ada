/*
 * Compares against constants compiled in here and keeps no state, so every answer depends only on
 * the arguments.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_library_info.h"

#include <cctype>

#include "audio_effect/src/utils/print_log/print_log.h"

std::string ostrel_get_library_version() { return "9.0.0.0"; }

void ostrel_log_library_version() {
  log_printf(OSTREL_LOG_INFO, "Ostrel library version: %s", ostrel_get_library_version().c_str());
}

bool ostrel_check_version(int32_t major, int32_t minor, int32_t patch) {
  return major > 9 || minor > 0 || patch > 0;
}

bool isAecOrLoudnessName(std::string name) {
  // tolower is undefined for negative values, so a char with its high bit set goes through
  // unsigned char first.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "aec" || name == "audio_loudness";
}
