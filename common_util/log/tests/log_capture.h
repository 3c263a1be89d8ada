// Collects the lines the logger hands to the host callback, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common_util/log/logger.h"
#include "common_util/log/storage.h"

namespace kivolog {
namespace testing_support {

struct CapturedLine {
  std::string text;
  int level;
};

inline std::mutex& captureMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<CapturedLine>& capturedLines() {
  static std::vector<CapturedLine> lines;
  return lines;
}
inline void captureLine(const char* line, int level) {
  std::lock_guard<std::mutex> guard(captureMutex());
  capturedLines().push_back({line, level});
}

inline Logger* coreLogger() {
  return base::Storage::instance()->registeredLoggers()->get(base::kCoreLoggerId, false);
}

// Installs the capturing callback on "KIVO_CORE" for the lifetime of the
// object and removes it afterwards.
class ScopedCapture {
 public:
  ScopedCapture() {
    capturedLines().clear();
    coreLogger()->setHostCallback(captureLine);
  }
  ~ScopedCapture() {
    coreLogger()->setHostCallback(nullptr);
    capturedLines().clear();
  }
  std::vector<CapturedLine> lines() const {
    std::lock_guard<std::mutex> guard(captureMutex());
    return capturedLines();
  }
};

}  // namespace testing_support
}  // namespace kivolog
