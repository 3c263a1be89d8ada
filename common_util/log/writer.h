// One log statement: collects a message from texts and numbers while holding
// its logger's lock, and dispatches the line when it ends. Callers write it as
// one full expression on a temporary (see kivo_log.h). Inside a process call
// (a RealTimeSection) it takes neither the lock nor memory: the message goes
// into a queued record, delivered by the next drain (real_time_lines.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common_util/log/level.h"
#include "common_util/log/log_record.h"
#include "common_util/log/logger.h"
#include "common_util/log/real_time_lines.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {
class Logger;

namespace base {

// Writes statement values into a logger's text stream, or into a queued
// record's message.
class MessageBuilder {
 public:
  void initialize(Logger* logger) { logger_ = logger; }
  void initialize(RealTimeLine* line) { line_ = line; }
  void write(std::string_view text);

 private:
  Logger* logger_ = nullptr;
  RealTimeLine* line_ = nullptr;
};

// Delivers a statement written earlier (a queued line) as a statement ending
// now would be: under its logger's lock, when its level is enabled. Dropped
// while this thread is inside a statement.
void deliverRecord(LogRecord record);

// Replaces the logger's host callback once no line is being handed to the
// old one: every delivery holds the logger's lock, so the swap waits for it,
// and a delivery after the swap reads the new callback. When this thread is
// itself inside a delivery (the host callback swapping), the lock is its
// own: the swap is then a store, and no later delivery sees the old one.
void replaceHostCallback(Logger* logger, Logger::HostCallback callback);

class Writer : NoCopy {
 public:
  // file and function are the caller's literals: not copied until the
  // statement ends, and kept by pointer in a line queued inside a process
  // call; null counts as empty.
  Writer(Level level, const char* file, uint32_t line, const char* function,
         DispatchAction dispatchAction = DispatchAction::NormalLog);
  ~Writer();

  // Attaches the statement to the logger with this id; count is not used.
  Writer& construct(int count, const char* loggerId);

  Writer& operator<<(const char* text);
  Writer& operator<<(const std::string& text);
  Writer& operator<<(std::string_view text);

  // Integers in decimal; enumerations as their integer value.
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
  Writer& operator<<(T value) {
    if (!proceed_) return *this;
    if constexpr (std::is_enum_v<T>) {
      writeInteger(static_cast<std::underlying_type_t<T>>(value));
    } else {
      writeInteger(value);
    }
    return *this;
  }

 private:
  template <typename I>
  void writeInteger(I value) {
    if constexpr (std::is_signed_v<I>) {
      writeSigned(static_cast<int64_t>(value));
    } else {
      writeUnsigned(static_cast<uint64_t>(value));
    }
  }
  void writeSigned(int64_t value);
  void writeUnsigned(uint64_t value);
  void attachLogger(const std::string& id);
  // Inside a process call: a queued record of "KIVO_CORE", when it has a
  // host callback and the level is enabled.
  void attachRealTimeLine(const char* loggerId);
  void finish();

  Level level_;
  const char* file_;
  uint32_t line_;
  const char* function_;
  Logger* logger_ = nullptr;
  RealTimeLine* realTimeLine_ = nullptr;
  bool proceed_ = false;
  MessageBuilder messageBuilder_;
  DispatchAction dispatchAction_;
};

}  // namespace base
}  // namespace kivolog
