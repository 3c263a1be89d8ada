// One log line of the model engine and the model families: level name, local
// time of day, source file and line, then the message, written whole to
// standard error when the record ends. Engine lines never reach the host's
// log callback; level 0 (DEBUG) and negative levels write nothing.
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
};

enum LogLevel { kLogDebug = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };

}  // namespace kivo

// KIVO_LOG(kivo::kLogError) << "text" << value << "\n";
#define KIVO_LOG(level) ::kivo::LogMessage(__FILE__, __LINE__, (level)).Stream()
