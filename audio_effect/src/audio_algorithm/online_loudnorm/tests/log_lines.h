// Collects the print-log's lines (level and text without the tag) while it
// lives, then puts the default sink back.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace loudnorm_test {

struct Line {
  int level;
  std::string text;
};

class LogLines {
 public:
  LogLines() {
    redirect_printf_to_oslog(&Sink);
    lines().clear();
  }
  ~LogLines() {
    unregister_redirect_printf_to_oslog(&Sink);
    redirect_printf_to_oslog(default_printf_sink);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  static std::vector<Line>& lines() {
    static std::vector<Line> all;
    return all;
  }
  static int count(const std::string& text) {
    int n = 0;
    for (const Line& line : lines()) n += line.text == text ? 1 : 0;
    return n;
  }
  static bool has(int level, const std::string& text) {
    for (const Line& line : lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

 private:
  // Every sink is handed "%s" and the finished line.
  static int Sink(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text(va_arg(args, const char*));
    va_end(args);
    const std::string tag = OSTREL_LOG_TAG;
    if (text.compare(0, tag.size(), tag) == 0) text.erase(0, tag.size());
    lines().push_back({level, text});
    return 0;
  }
};

}  // namespace loudnorm_test
}  // namespace ostrel
