// Produces the parsed line format of one level: which specifiers a line
// needs, the date-time format, and the final text with the level's fixed text
// (and, once its logger is configured, the logger id) already written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common_util/log/level.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {
namespace base {

enum class FormatFlag : uint16_t {
  DateTime = 2,
  LoggerId = 4,
  File = 8,
  Line = 16,
  Location = 32,
  Function = 64,
  Message = 512,
  ThreadId = 1024,
  LevelText = 2048,
};

// Replaces the first occurrence of specifier that is not preceded by '%'.
// Each escaped occurrence met on the way loses one of its '%'. Works on
// std::string and on BoundedText.
template <typename Text>
bool replaceFirstUnescaped(Text& text, std::string_view specifier, std::string_view replacement) {
  std::size_t pos = text.find(specifier, 0);
  while (pos != Text::npos) {
    if (pos == 0 || text[pos - 1] != '%') {
      text.replace(pos, specifier.size(), replacement.data(), replacement.size());
      return true;
    }
    text.erase(pos - 1, 1);
    pos = text.find(specifier, pos - 1 + specifier.size());
  }
  return false;
}

// The fixed text "%level" stands for: "DEBUG", "INFO " ... "VER"; null for
// ALL and unknown values.
const char* levelText(Level level);

class LogFormat : public Loggable {
 public:
  LogFormat();
  LogFormat(Level level, const std::string& userFormat);

  Level level() const { return level_; }
  const std::string& userFormat() const { return userFormat_; }
  const std::string& format() const { return format_; }
  const std::string& dateTimeFormat() const { return dateTimeFormat_; }
  uint16_t flags() const { return flags_; }
  bool hasFlag(FormatFlag flag) const { return (flags_ & static_cast<uint16_t>(flag)) != 0; }

  // Writes the logger id into the first unescaped "%logger".
  void resolveLoggerId(const std::string& id);

  bool operator==(const LogFormat& other) const;
  bool operator!=(const LogFormat& other) const { return !(*this == other); }

  void log(std::ostream& os) const override { os << format_; }

 private:
  void parseUserFormat(const std::string& userFormat);
  void extractDateTimeFormat(std::size_t position, std::string& text);
  void applyLevelText();
  void addFlag(FormatFlag flag) { flags_ = static_cast<uint16_t>(flags_ | static_cast<uint16_t>(flag)); }

  Level level_;
  std::string userFormat_;
  std::string format_;
  std::string dateTimeFormat_;
  uint16_t flags_;
};

}  // namespace base
}  // namespace kivolog
