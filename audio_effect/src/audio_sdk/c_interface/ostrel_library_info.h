// The effect layer's own version and name checks, for in-process callers of
// the plain effect functions.
#pragma once

#include <cstdint>
#include <string>

// "9.0.0.0".
std::string ostrel_get_library_version();
// Logs the version at print-log level 4.
void ostrel_log_library_version();
// True when major is above 9, or minor or patch above 0.
bool ostrel_check_version(int32_t major, int32_t minor, int32_t patch);
// Whether the name, in any letter case, is "aec" or "audio_loudness".
bool isAecOrLoudnessName(std::string name);
