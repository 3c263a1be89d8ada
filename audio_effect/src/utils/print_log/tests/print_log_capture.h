// Collects the print-log's lines (without the tag) while it lives, then puts
// the default sink back. Tests of every layer use it to check messages.
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace kivotest {

struct LoggedLine {
  int level;
  std::string text;
};

class PrintLogCapture {
 public:
  PrintLogCapture() {
    redirect_printf_to_oslog(&Sink);
    Lines().clear();  // drops the registration's own line
  }
  ~PrintLogCapture() {
    unregister_redirect_printf_to_oslog(&Sink);
    redirect_printf_to_oslog(default_printf_sink);
  }
  PrintLogCapture(const PrintLogCapture&) = delete;
  PrintLogCapture& operator=(const PrintLogCapture&) = delete;

  static std::vector<LoggedLine>& Lines() {
    static std::vector<LoggedLine> lines;
    return lines;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const LoggedLine& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  static void Clear() { Lines().clear(); }

 private:
  // The print-log hands every sink "%s" and the finished line.
  static int Sink(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* line = va_arg(args, const char*);
    va_end(args);
    std::string text(line);
    const size_t tag = std::strlen(OSTREL_LOG_TAG);
    if (text.compare(0, tag, OSTREL_LOG_TAG) == 0) text.erase(0, tag);
    Lines().push_back({level, text});
    return 0;
  }
};

// The same collection in the shape of gtest's CaptureStdout: between the two
// calls the lines are collected, and the second answers them as one text, each
// line followed by "\n".
inline PrintLogCapture*& ActivePrintLogCapture() {
  static PrintLogCapture* active = nullptr;
  return active;
}
inline void StartPrintLogCapture() {
  delete ActivePrintLogCapture();
  ActivePrintLogCapture() = new PrintLogCapture();
}
inline std::string StopPrintLogCapture() {
  std::string joined;
  for (const LoggedLine& line : PrintLogCapture::Lines()) joined += line.text + "\n";
  delete ActivePrintLogCapture();
  ActivePrintLogCapture() = nullptr;
  return joined;
}

}  // namespace kivotest
