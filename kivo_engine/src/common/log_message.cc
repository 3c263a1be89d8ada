#include "kivo_engine/src/common/log_message.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "common_util/log/level.h"
#include "common_util/log/logger.h"
#include "common_util/log/real_time_lines.h"
#include "common_util/log/registered_loggers.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"

#if defined(__ANDROID__)
#include <android/log.h>
#endif

namespace kivo {
namespace {

void WriteLine(const std::string& text) {
#if defined(__ANDROID__)
  // Every engine line goes out at error priority, whatever its level.
  __android_log_print(ANDROID_LOG_ERROR, "kivo_engine", "%s\n", text.c_str());
#else
  // One write, so lines of different threads never mix within a line.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
#endif
}

// Whether the host has a callback on the "KIVO_CORE" logger, read without
// the registry's lock (the logger is made once and never removed).
bool CoreLoggerHasHost() {
  kivolog::base::Storage* storage = kivolog::base::Storage::instance();
  if (storage == nullptr) return false;
  const kivolog::Logger* logger = storage->coreLogger();
  return logger != nullptr && logger->hostCallback() != nullptr;
}

// The "KIVO_CORE" logger while the host has a callback on it, else null.
kivolog::Logger* HostLogger() {
  kivolog::base::Storage* storage = kivolog::base::Storage::instance();
  if (storage == nullptr) return nullptr;
  kivolog::Logger* logger =
      storage->registeredLoggers()->get(kivolog::base::kCoreLoggerId, false);
  return logger != nullptr && logger->hostCallback() != nullptr ? logger : nullptr;
}

// Engine levels as the host's: 1 info, 2 warning, 3 error, 4 fatal; the
// levels without a name as fatal, the last of them.
kivolog::Level HostLevelOf(int level) {
  switch (level) {
    case kLogInfo:
      return kivolog::Level::Info;
    case kLogWarning:
      return kivolog::Level::Warning;
    case kLogError:
      return kivolog::Level::Error;
    default:
      return kivolog::Level::Fatal;
  }
}

// One host line per line of the message; empty lines are left out.
void WriteToHost(int level, const char* file, int line, std::string_view message) {
  const kivolog::Level host_level = HostLevelOf(level);
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    if (end > start) {
      kivolog::base::Writer(host_level, file, static_cast<uint32_t>(line), "kivo_engine")
              .construct(1, kivolog::base::kCoreLoggerId)
          << message.substr(start, end - start);
    }
    start = end + 1;
  }
}

}  // namespace

const char* LogMessage::LevelName(int level) {
  switch (level) {
    case 0: return "DEBUG";
    case 1: return "INFO";
    case 2: return "WARNING";
    case 3: return "ERROR";
    case 4: return "FATAL";
    default: return "UNKOWN";
  }
}

void LogMessage::MessageBuffer::Spill() {
  spilled_.assign(pbase(), pptr());
  is_spilled_ = true;
  setp(nullptr, nullptr);
}

LogMessage::MessageBuffer::int_type LogMessage::MessageBuffer::overflow(int_type c) {
  if (!is_spilled_) Spill();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    spilled_.push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize LogMessage::MessageBuffer::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) return 0;
  if (!is_spilled_) {
    if (count <= epptr() - pptr()) {
      std::copy(text, text + count, pptr());
      pbump(static_cast<int>(count));
      return count;
    }
    Spill();
  }
  spilled_.append(text, static_cast<size_t>(count));
  return count;
}

std::string_view LogMessage::MessageBuffer::view() const {
  if (is_spilled_) return spilled_;
  return std::string_view(pbase(), static_cast<size_t>(pptr() - pbase()));
}

LogMessage::LogMessage(const char* file, int line, int level)
    : level_(level), file_(file != nullptr ? file : ""), line_(line) {
  if (level_ < 1) return;
  // Inside a process call the host's logger stamps the queued line itself;
  // the zone lock and the time are for lines written here.
  if (kivolog::inRealTimeSection() && CoreLoggerHasHost()) {
    real_time_to_host_ = true;
    return;
  }
  // Local time of day, so the zone is refreshed from the environment (TZ)
  // for every record. The zone state is shared by the whole process and
  // tzset need not be thread-safe, so records of different threads take it
  // one at a time.
  static std::mutex zone_mutex;
  std::unique_lock<std::mutex> zone_lock(zone_mutex);
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  zone_lock.unlock();
  std::snprintf(time_, sizeof time_, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  if (level_ < 1) return;
  stream_.flush();
  const std::string_view message = buffer_.view();
  if (real_time_to_host_ || HostLogger() != nullptr) {
    WriteToHost(level_, file_, line_, message);
    return;
  }
  std::string text = LevelName(level_);
  text += ": [";
  text += time_;
  text += "] ";
  text += file_;
  text += ':';
  text += std::to_string(line_);
  text += ": ";
  text += message;
  WriteLine(text);
}

}  // namespace kivo
