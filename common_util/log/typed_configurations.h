// Produces the per-level parsed form of one logger's configuration: whether a
// level is enabled, its line format and the sub-second width, each looked up
// as the level's own entry or else the common ALL entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common_util/log/configuration.h"
#include "common_util/log/level.h"
#include "common_util/log/line_text.h"
#include "common_util/log/log_format.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {

// True for "TRUE", "true" and "1" once surrounding white space is removed.
bool parseBoolValue(const std::string& text);
// The decimal value of a text of digits; any other text is reported on
// standard error and counts as 0.
uint32_t parseUnsignedValue(const std::string& text);

namespace base {

class TypedConfigurations : public threading::ThreadSafe {
 public:
  // Builds from configurations, which must outlive this object (it is the
  // logger's own list).
  explicit TypedConfigurations(Configurations* configurations);
  ~TypedConfigurations() override = default;

  TypedConfigurations(const TypedConfigurations&) = delete;
  TypedConfigurations& operator=(const TypedConfigurations&) = delete;

  bool enabled(Level level);
  LogFormat& logFormat(Level level);
  const MillisecondsWidth& millisecondsWidth(Level level);

 private:
  void build(Configurations* configurations);

  // The first value of a map goes under ALL; a value equal to the ALL entry
  // is not stored for the level.
  template <typename T>
  static void setValue(Level level, const T& value, std::map<Level, T>& map);

  template <typename T>
  T& lookup(std::map<Level, T>& map, Level level, T& fallback);

  Configurations* configurations_;
  std::map<Level, bool> enabledMap_;
  std::map<Level, LogFormat> logFormatMap_;
  std::map<Level, MillisecondsWidth> millisecondsWidthMap_;
  LogFormat noFormat_;
  MillisecondsWidth noWidth_;
};

}  // namespace base
}  // namespace kivolog
