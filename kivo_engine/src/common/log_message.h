// One log line of the model engine and the model families: level name, local
// time of day, source file and line, then the message. When the record ends
// the line goes through the library's log: while the host has a log callback
// on the "KIVO_CORE" logger, the message (one host line per line of it) is
// handed to that logger at the record's level with the record's file and
// line; otherwise the whole line is written to standard error in one write.
// Level 0 (DEBUG) and negative levels write nothing.
#pragma once

#include <sstream>

namespace kivo {

class LogMessage {
 public:
  LogMessage(const char* file, int line, int level);
  ~LogMessage() { Flush(); }

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostringstream& Stream() { return stream_; }

  // Writes the line (once) when the level is 1 or more.
  void Flush();

  // "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; any other level "UNKOWN"
  // (stored logs and hosts match this spelling).
  static const char* LevelName(int level);

 private:
  std::ostringstream stream_;
  int level_;
  char time_[9] = {};
  bool flushed_ = false;
  const char* file_;
  int line_;
  // Where the message starts, after the "LEVEL: [time] file:line: " prefix.
  std::streamoff body_start_ = 0;
};

enum LogLevel { kLogDebug = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };

}  // namespace kivo

// KIVO_LOG(kivo::kLogError) << "text" << value << "\n";
#define KIVO_LOG(level) ::kivo::LogMessage(__FILE__, __LINE__, (level)).Stream()
