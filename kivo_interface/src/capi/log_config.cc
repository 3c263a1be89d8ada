// Installing the host's log callback, and the crash handlers with the first
// call. While the host has a callback, the effect layer's print-log lines
// reach it too, through the logger "KIVO_CORE" at the matching level, and
// nothing is written to standard output; without one they go where the
// print-log's default sink writes.
#include <cstring>
#include <string_view>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/log/crash_handler.h"
#include "common_util/log/logger.h"
#include "common_util/log/real_time_lines.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"
#include "kivo_interface/src/capi/dispatch.h"

namespace kivocore {
namespace capi {
namespace {

// Without the registry's lock: print-log lines come from process calls too.
kivolog::Logger* coreLogger() {
  kivolog::base::Storage* storage = kivolog::base::Storage::instance();
  return storage != nullptr ? storage->coreLogger() : nullptr;
}

// Print-log levels 0-7 as the host's: 3 debug, 4 info, 5 warning, 6 error,
// 7 fatal; below 3 trace.
kivolog::Level hostLevelOf(int level) {
  switch (level) {
    case OSTREL_LOG_DEBUG:
      return kivolog::Level::Debug;
    case OSTREL_LOG_INFO:
      return kivolog::Level::Info;
    case OSTREL_LOG_WARNING:
      return kivolog::Level::Warning;
    case OSTREL_LOG_ERROR:
      return kivolog::Level::Error;
    case OSTREL_LOG_FATAL:
      return kivolog::Level::Fatal;
    default:
      return level > OSTREL_LOG_FATAL ? kivolog::Level::Fatal : kivolog::Level::Trace;
  }
}

// One host line per line of the text (the print-log's messages may hold
// several, and end with a line feed); empty lines are left out. Nothing is
// copied here, so that a line of a process call is queued without
// allocating.
int routePrintLog(int level, const char* line) {
  const kivolog::Logger* logger = coreLogger();
  if (logger == nullptr || logger->hostCallback() == nullptr) return 0;
  const kivolog::Level hostLevel = hostLevelOf(level);
  const char* tag = OSTREL_LOG_TAG;
  const size_t tagLength = std::strlen(tag);
  const bool tagged = std::strncmp(line, tag, tagLength) == 0;
  const char* text = tagged ? line + tagLength : line;
  while (*text != '\0') {
    const char* end = std::strchr(text, '\n');
    const size_t length = end == nullptr ? std::strlen(text) : static_cast<size_t>(end - text);
    if (length > 0) {
      kivolog::base::Writer(hostLevel, "print_log", 0, "log_printf")
              .construct(1, kivolog::base::kCoreLoggerId)
          << tag << std::string_view(text, length);
    }
    if (end == nullptr) break;
    text = end + 1;
  }
  return 1;
}

}  // namespace

int32_t configureLog(KIVOCoreLogCallback callback) {
  kivolog::base::Storage* storage = kivolog::base::Storage::instance();
  kivolog::installCrashHandlers();
  if (storage == nullptr) return 0;
  // Lines queued by process calls go to the callback they were logged for.
  kivolog::drainRealTimeLines();
  kivolog::Logger* logger = storage->coreLogger();
  // Waits for a line being handed to the old callback on another thread:
  // once this returns, the old callback is never called again.
  kivolog::base::replaceHostCallback(logger, callback);
  set_print_log_route(routePrintLog);
  return 0;
}

}  // namespace capi
}  // namespace kivocore
