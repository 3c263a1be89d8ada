/*
 * Parses a user's format text into flags for the specifiers it uses, a separate date-time format
 * and a working text. Parsing edits a copy, so the user's text stays as given, and the level's
 * name is written in last. The logger id follows later through resolveLoggerId, because a format
 * does not know its logger.
 */
#include "common_util/log/log_format.h"

namespace kivolog {
namespace base {
namespace {

constexpr const char* kDefaultDateTimeFormat = "%Y-%M-%d %H:%m:%s,%g";
constexpr std::string_view kDateTime = "%datetime";

}  // namespace

const char* levelText(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    // The trailing space brings INFO and WARN to the five characters of DEBUG and ERROR; VER stays
    // at three.
    case Level::Info: return "INFO ";
    case Level::Warning: return "WARN ";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
    case Level::Verbose: return "VER";
    case Level::Trace: return "TRACE";
    case Level::All: break;
  }
  return nullptr;
}

LogFormat::LogFormat() : level_(Level::All), flags_(0) {}

LogFormat::LogFormat(Level level, const std::string& userFormat)
    : level_(level), userFormat_(userFormat), flags_(0) {
  parseUserFormat(userFormat_);
}

void LogFormat::parseUserFormat(const std::string& userFormat) {
  static const struct {
    std::string_view specifier;
    FormatFlag flag;
  } kSpecifiers[] = {
      {"%level", FormatFlag::LevelText}, {"%logger", FormatFlag::LoggerId},
      {"%thread", FormatFlag::ThreadId}, {"%file", FormatFlag::File},
      {"%line", FormatFlag::Line},       {"%loc", FormatFlag::Location},
      {"%func", FormatFlag::Function},   {"%msg", FormatFlag::Message},
  };
  std::string text = userFormat;
  flags_ = 0;
  for (const auto& entry : kSpecifiers) {
    std::size_t pos = text.find(entry.specifier);
    while (pos != std::string::npos) {
      // In "%level %%level" the flag is already set at the second match, so it becomes "%level"
      // here. In "%%level %level" the escaped one comes first and is left alone;
      // replaceFirstUnescaped strips its '%' on the way to the real one.
      if (pos > 0 && text[pos - 1] == '%') {
        // Escaped: once the specifier is in use, "%%x" reads as the text "%x".
        if (hasFlag(entry.flag)) {
          text.erase(pos - 1, 1);
          --pos;
        }
      } else {
        addFlag(entry.flag);
      }
      pos = text.find(entry.specifier, pos + entry.specifier.size());
    }
  }
  std::size_t pos = text.find(kDateTime);
  while (pos != std::string::npos && pos > 0 && text[pos - 1] == '%') {
    pos = text.find(kDateTime, pos + kDateTime.size());
  }
  if (pos != std::string::npos) {
    addFlag(FormatFlag::DateTime);
    extractDateTimeFormat(pos, text);
  }
  format_ = text;
  applyLevelText();
}

// Moves a braced format out of the text: "%datetime{%H:%m} %msg" stores "%H:%m" and leaves
// "%datetime %msg". Empty braces store an empty format, not the default, and without a closing
// brace the rest of the text is taken.
void LogFormat::extractDateTimeFormat(std::size_t position, std::string& text) {
  const std::size_t after = position + kDateTime.size();
  if (after < text.size() && text[after] == '{') {
    const std::size_t close = text.find('}', after + 1);
    if (close == std::string::npos) {
      dateTimeFormat_ = text.substr(after + 1);
      text.erase(after);
    } else {
      dateTimeFormat_ = text.substr(after + 1, close - after - 1);
      text.erase(after, close - after + 1);
    }
  } else {
    dateTimeFormat_ = kDefaultDateTimeFormat;
  }
}

void LogFormat::applyLevelText() {
  const char* text = levelText(level_);
  if (text != nullptr) replaceFirstUnescaped(format_, "%level", text);
}

// Meant for a freshly parsed format: a second call could replace a "%logger" that was escaped and
// has since lost its extra '%'.
void LogFormat::resolveLoggerId(const std::string& id) {
  replaceFirstUnescaped(format_, "%logger", id);
}

bool LogFormat::operator==(const LogFormat& other) const {
  return level_ == other.level_ && userFormat_ == other.userFormat_ &&
         format_ == other.format_ && dateTimeFormat_ == other.dateTimeFormat_ &&
         flags_ == other.flags_;
}

}  // namespace base
}  // namespace kivolog
