// Captures the engine's log lines written to standard error while a scope
// runs, as records of level name and message body (the text after the
// "LEVEL: [hh:mm:ss] file:line: " prefix, its line feed kept when the
// message had one). Tests only.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kivo_test {

struct LogRecord {
  std::string level;
  std::string body;
  std::string source;  // the source path of the prefix
  bool operator==(const LogRecord& o) const { return level == o.level && body == o.body; }
};

inline std::vector<LogRecord> SplitLogRecords(const std::string& text) {
  static const std::regex prefix(
      R"((DEBUG|INFO|WARNING|ERROR|FATAL|UNKOWN): \[\d\d:\d\d:\d\d\] ([^:\n]*):\d+: )");
  std::vector<LogRecord> records;
  auto begin = std::sregex_iterator(text.begin(), text.end(), prefix);
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    auto next = std::next(it);
    const size_t start = static_cast<size_t>(it->position() + it->length());
    const size_t end = next == std::sregex_iterator() ? text.size()
                                                      : static_cast<size_t>(next->position());
    records.push_back({(*it)[1].str(), text.substr(start, end - start), (*it)[2].str()});
  }
  return records;
}

class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture.
  std::vector<LogRecord> Take() {
    taken_ = true;
    return SplitLogRecords(::testing::internal::GetCapturedStderr());
  }
  // Ends the capture: the bodies alone, in order.
  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const LogRecord& r : Take()) bodies.push_back(r.body);
    return bodies;
  }
  // Ends the capture: the bodies of the ERROR lines alone, in order.
  std::vector<std::string> ErrorBodies() {
    std::vector<std::string> bodies;
    for (const LogRecord& r : Take()) {
      if (r.level == "ERROR") bodies.push_back(r.body);
    }
    return bodies;
  }

 private:
  bool taken_ = false;
};

}  // namespace kivo_test
