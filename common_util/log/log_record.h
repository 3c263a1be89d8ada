// One finished log statement, as the line builder and the dispatch callback
// see it.
#pragma once

#include <cstdint>
#include <string>

#include "common_util/log/level.h"

namespace kivolog {
class Logger;

namespace base {

enum class DispatchAction : uint16_t {
  None = 1,       // the statement is dropped at dispatch
  NormalLog = 2,  // the statement is delivered
};

class LogRecord {
 public:
  LogRecord(Level level, std::string file, uint32_t line, std::string function, Logger* logger,
            std::string message)
      : level_(level),
        file_(std::move(file)),
        line_(line),
        function_(std::move(function)),
        logger_(logger),
        message_(std::move(message)) {}

  Level level() const { return level_; }
  const std::string& file() const { return file_; }
  uint32_t line() const { return line_; }
  const std::string& function() const { return function_; }
  Logger* logger() const { return logger_; }
  const std::string& message() const { return message_; }

  // A statement delivered after it was written (a line queued in a process
  // call) carries the time and thread it was written at; other lines are
  // stamped when they are built.
  void setWrittenAt(int64_t seconds, uint32_t microseconds, uint64_t thread) {
    written_ = true;
    seconds_ = seconds;
    microseconds_ = microseconds;
    thread_ = thread;
  }
  bool hasWrittenAt() const { return written_; }
  int64_t seconds() const { return seconds_; }
  uint32_t microseconds() const { return microseconds_; }
  uint64_t thread() const { return thread_; }

 private:
  Level level_;
  std::string file_;
  uint32_t line_;
  std::string function_;
  Logger* logger_;
  std::string message_;
  bool written_ = false;
  int64_t seconds_ = 0;
  uint32_t microseconds_ = 0;
  uint64_t thread_ = 0;
};

}  // namespace base
}  // namespace kivolog
