// A host log callback for tests: collects the lines of "KIVO_CORE" while an
// object of ScopedHostLog lives. Reading them first makes a call that is not
// a process call, so the lines process calls queued are among them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace testing_support {

struct HostLine {
  std::string text;
  int level;
};

inline std::vector<HostLine>& hostLines() {
  static std::vector<HostLine> lines;
  return lines;
}

inline void collectHostLine(const char* line, int level) { hostLines().push_back({line, level}); }

// The text of a line without the date, level, logger and location.
inline std::string messageOf(const HostLine& line) {
  std::string text = line.text;
  const std::size_t logger = text.find("[KIVO_CORE] ");
  if (logger != std::string::npos) text = text.substr(logger + 12);
  if (line.level == 16 && !text.empty() && text[0] == '[') text = text.substr(text.find("] ") + 2);
  return text;
}

// Lines of the effect layer's print-log carry its tag at the start.
constexpr const char kPrintLogTag[] = "[ostrel]win_2.2.1";

inline bool isPrintLogLine(const HostLine& line) {
  return messageOf(line).rfind(kPrintLogTag, 0) == 0;
}

class ScopedHostLog {
 public:
  ScopedHostLog() {
    hostLines().clear();
    KIVOCoreLogConfig(collectHostLine);
  }
  ~ScopedHostLog() {
    KIVOCoreLogConfig(nullptr);
    hostLines().clear();
  }
  // Delivers the lines queued by process calls (installing the same
  // callback again changes nothing else).
  static void flush() { KIVOCoreLogConfig(collectHostLine); }
  // The lines of the library's own log statements.
  std::vector<HostLine> lines() const {
    flush();
    std::vector<HostLine> result;
    for (const HostLine& line : hostLines()) {
      if (!isPrintLogLine(line)) result.push_back(line);
    }
    return result;
  }
  void clear() {
    flush();
    hostLines().clear();
  }
  // Their messages, each without the date, level, logger and location.
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const HostLine& line : lines()) result.push_back(messageOf(line));
    return result;
  }
  // The print-log's lines that reached the callback: level and message
  // without the tag.
  std::vector<HostLine> printLog() const {
    flush();
    std::vector<HostLine> result;
    for (const HostLine& line : hostLines()) {
      if (isPrintLogLine(line)) {
        result.push_back({messageOf(line).substr(sizeof kPrintLogTag - 1), line.level});
      }
    }
    return result;
  }
};

}  // namespace testing_support
}  // namespace kivocore
