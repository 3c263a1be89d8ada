// A host log callback for tests: collects the lines of "KIVO_CORE" while an
// object of ScopedHostLog lives.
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
  const std::vector<HostLine>& lines() const { return hostLines(); }
  void clear() { hostLines().clear(); }
  // The messages, each without the date, level, logger and location.
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const HostLine& line : hostLines()) {
      std::string text = line.text;
      const std::size_t logger = text.find("[KIVO_CORE] ");
      if (logger != std::string::npos) text = text.substr(logger + 12);
      if (line.level == 16 && !text.empty() && text[0] == '[') text = text.substr(text.find("] ") + 2);
      result.push_back(text);
    }
    return result;
  }
};

}  // namespace testing_support
}  // namespace kivocore
