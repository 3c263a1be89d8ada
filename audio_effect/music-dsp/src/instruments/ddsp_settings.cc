/*
 * Reads required members from JSON settings and reports failures in one form. A missing key, a
 * value that is not an object and a member of the wrong type all end in refuse, which throws
 * std::invalid_argument with the key and the settings. The typed readers share one template; the
 * int reader adds a range check before it.
 */
#include "music_dsp/instruments/ddsp_settings.h"

#include <exception>
#include <limits>
#include <stdexcept>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace DDSPSettings {
namespace {

[[noreturn]] void refuse(const nlohmann::json& value, const std::string& key) {
  throw std::invalid_argument("DDSPEffectFactory unable to retrieve required JSON key `" + key +
                              "` from the following settings: " + dumpJson(value));
}

// Since refuse never returns, the catch branch needs no return value.
template <typename T>
T require(const nlohmann::json& value, const std::string& key) {
  requireKey(value, key);
  try {
    return value.at(key).get<T>();
  } catch (const std::exception&) {
    refuse(value, key);
  }
}

}  // namespace

void requireKey(const nlohmann::json& value, const std::string& key) {
  // A key whose value is null passes here and is refused later if the requested type cannot hold
  // null.
  if (!value.is_object() || !value.contains(key)) refuse(value, key);
}

int requireInt(const nlohmann::json& value, const std::string& key) {
  requireKey(value, key);
  // The library converts a number to int with a plain cast, undefined for
  // one out of range (1e20): such a member is not readable as an int.
  const nlohmann::json& member = value.at(key);
  // Other kinds of value skip the range check and are left to require, which refuses a string, for
  // example.
  if (member.is_number()) {
    const double number = member.get<double>();
    // The cast drops the fraction, so the bounds are one wider and exclusive: 2147483647.5 passes
    // and becomes 2147483647, while 2147483648 is refused.
    const bool inRange = number > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
                         number < static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
    if (!inRange) refuse(value, key);
  }
  return require<int>(value, key);
}

float requireFloat(const nlohmann::json& value, const std::string& key) {
  return require<float>(value, key);
}

double requireDouble(const nlohmann::json& value, const std::string& key) {
  return require<double>(value, key);
}

nlohmann::json requireJson(const nlohmann::json& value, const std::string& key) {
  return require<nlohmann::json>(value, key);
}

std::string requireString(const nlohmann::json& value, const std::string& key) {
  return require<std::string>(value, key);
}

}  // namespace DDSPSettings
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
