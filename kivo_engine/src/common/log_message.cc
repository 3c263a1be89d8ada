#include "kivo_engine/src/common/log_message.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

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

LogMessage::LogMessage(const char* file, int line, int level) : level_(level) {
  // Local time of day, so the zone is refreshed from the environment (TZ)
  // for every record. The zone state is shared by the whole process and
  // tzset need not be thread-safe, so records of different threads take it
  // one at a time.
  static std::mutex zone_mutex;
  std::unique_lock<std::mutex> zone_lock(zone_mutex);
  tzset();
  if (level_ < 1) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  zone_lock.unlock();
  std::snprintf(time_, sizeof time_, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  stream_ << LevelName(level_) << ": " << "[" << time_ << "] " << (file ? file : "") << ":" << line
          << ": ";
}

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  if (level_ < 1) return;
  WriteLine(stream_.str());
}

}  // namespace kivo
