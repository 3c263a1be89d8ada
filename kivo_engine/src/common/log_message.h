// One log line of the model engine and the model families: level name, local
// time of day, source file and line, then the message. When the record ends
// the line goes through the library's log: while the host has a log callback
// on the "KIVO_CORE" logger, the message (one host line per line of it) is
// handed to that logger at the record's level with the record's file and
// line; otherwise the whole line is written to standard error in one write.
// Level 0 (DEBUG) and negative levels write nothing.
//
// A record written inside a process call while the host has a callback (a
// model's line from the audio thread) takes no lock and allocates nothing:
// its message stays in the record's own bytes, and the logger queues it for
// the next call off the audio thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace kivo {

class LogMessage {
 public:
  LogMessage(const char* file, int line, int level);
  ~LogMessage() { Flush(); }

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& Stream() { return stream_; }

  // Writes the line (once) when the level is 1 or more.
  void Flush();

  // "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; any other level "UNKOWN"
  // (stored logs and hosts match this spelling).
  static const char* LevelName(int level);

  // The message bytes a record holds without allocating.
  static constexpr std::size_t kInlineBytes = 512;

 private:
  // The message as it is streamed: in the inline bytes while it fits, on
  // the heap from the first byte that does not.
  class MessageBuffer : public std::streambuf {
   public:
    MessageBuffer() { setp(inline_, inline_ + kInlineBytes); }
    std::string_view view() const;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    void Spill();

    char inline_[kInlineBytes];
    std::string spilled_;
    bool is_spilled_ = false;
  };

  MessageBuffer buffer_;
  std::ostream stream_{&buffer_};
  int level_;
  char time_[9] = {};
  bool flushed_ = false;
  // Made inside a process call while the host has a callback: the line goes
  // to the host's logger, found without a lock, and needs no time of its own.
  bool real_time_to_host_ = false;
  const char* file_;
  int line_;
};

enum LogLevel { kLogDebug = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };

}  // namespace kivo

// KIVO_LOG(kivo::kLogError) << "text" << value << "\n";
#define KIVO_LOG(level) ::kivo::LogMessage(__FILE__, __LINE__, (level)).Stream()
