#include "common_util/log/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common_util/log/line_text.h"
#include "common_util/log/log_format.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"

namespace kivolog {

const CrashSignalInfo crashSignalTable[5] = {
    {SIGABRT, "SIGABRT", "Abnormal termination", "Program was abnormally terminated."},
    {SIGFPE, "SIGFPE", "Erroneous arithmetic operation",
     "Arithemetic operation issue such as division by zero or operation resulting in "
     "overflow."},
    {SIGILL, "SIGILL", "Illegal instruction",
     "Generally due to a corruption in the code or to an attempt to execute data."},
    {SIGSEGV, "SIGSEGV", "Invalid access to memory",
     "Program is trying to read an invalid (unallocated, deleted or corrupted) or "
     "inaccessible memory."},
    {SIGINT, "SIGINT", "Interactive attention signal",
     "Interruption generated (generally) by user or operating system."},
};

namespace {

using ReportText = base::BoundedText<1024>;

// The final format of one level of "KIVO_CORE", copied when the handlers are
// installed (the logger is configured once and never again), so the signal
// path reads no structure that a lock guards.
struct LevelFormat {
  char format[256];
  char dateTimeFormat[64];
  uint16_t flags;
  base::MillisecondsWidth width;
};

LevelFormat g_formats[8];
std::atomic<bool> g_formatsReady{false};
std::atomic<Logger*> g_reportLogger{nullptr};
std::atomic<bool> g_handling{false};

int levelIndex(Level level) {
  int index = 0;
  for (uint32_t v = static_cast<uint32_t>(level); v > 1; v >>= 1) ++index;
  return index < 8 ? index : 0;
}

void copyText(char* to, std::size_t size, const std::string& from) {
  const std::size_t n = from.size() < size - 1 ? from.size() : size - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// Copies the formats of "KIVO_CORE" and notes the local-time offset; runs in
// ordinary context, taking the usual locks.
void snapshotReportFormats() {
  base::Storage* storage = base::Storage::instance();
  if (storage == nullptr) return;
  Logger* logger = storage->registeredLoggers()->get(base::kCoreLoggerId, false);
  if (logger == nullptr || logger->typedConfigurations() == nullptr) return;
  std::lock_guard<std::mutex> guard(logger->lock());
  forEachLevel([&](Level level) {
    const base::LogFormat& format = logger->typedConfigurations()->logFormat(level);
    LevelFormat& copy = g_formats[levelIndex(level)];
    copyText(copy.format, sizeof copy.format, format.format());
    copyText(copy.dateTimeFormat, sizeof copy.dateTimeFormat, format.dateTimeFormat());
    copy.flags = format.flags();
    copy.width = logger->typedConfigurations()->millisecondsWidth(level);
    return false;
  });
  base::refreshLocalTimeOffset();
  g_reportLogger.store(logger);
  g_formatsReady.store(true);
}

void appendDescription(int signalNumber, ReportText& text) {
  for (const CrashSignalInfo& row : crashSignalTable) {
    if (row.number != signalNumber) continue;
    text.append("Application has crashed due to [");
    text.append(row.name);
    text.append("] signal\n    ");
    text.append(row.brief);
    text.append("\n    ");
    text.append(row.detail);
    return;
  }
  char number[24] = {};
  char* out = number;
  if (signalNumber < 0) *out++ = '-';
  const uint64_t magnitude = signalNumber < 0 ? 0 - static_cast<uint64_t>(signalNumber)
                                              : static_cast<uint64_t>(signalNumber);
  out = base::appendDecimal(magnitude, out, number + sizeof number - 1);
  text.append("Application has crashed due to unknown signal [");
  text.append(std::string_view(number, out - number));
  text.append("]");
}

bool has(uint16_t flags, base::FormatFlag flag) {
  return (flags & static_cast<uint16_t>(flag)) != 0;
}

// The line builder's steps on bounded text, without allocation or locks.
void deliverReport(Level level, const char* file, uint32_t line, const char* function,
                   const ReportText& message) {
  if (!g_formatsReady.load()) return;
  Logger* logger = g_reportLogger.load();
  if (logger == nullptr) return;
  Logger::HostCallback callback = logger->hostCallback();
  if (callback == nullptr) return;
  const LevelFormat& format = g_formats[levelIndex(level)];
  ReportText text(format.format);
  char scratch[110] = {};
  const char* scratchEnd = scratch + sizeof scratch - 1;
  if (has(format.flags, base::FormatFlag::ThreadId)) {
    char* end = base::appendCurrentThreadId(scratch, scratchEnd);
    base::replaceFirstUnescaped(text, "%thread", std::string_view(scratch, end - scratch));
  }
  if (has(format.flags, base::FormatFlag::DateTime)) {
    char dateTime[30] = {};
    base::currentDateTimeSignalSafe(format.dateTimeFormat, format.width, dateTime,
                                    sizeof dateTime);
    base::replaceFirstUnescaped(text, "%datetime", dateTime);
  }
  if (has(format.flags, base::FormatFlag::Function)) {
    base::replaceFirstUnescaped(text, "%func", function);
  }
  if (has(format.flags, base::FormatFlag::File)) {
    char* end = base::stripSourcePath(file, scratch, scratchEnd);
    base::replaceFirstUnescaped(text, "%file", std::string_view(scratch, end - scratch));
  }
  if (has(format.flags, base::FormatFlag::Line)) {
    char* end = base::appendNumber(line, 8, false, scratch, scratchEnd);
    base::replaceFirstUnescaped(text, "%line", std::string_view(scratch, end - scratch));
  }
  if (has(format.flags, base::FormatFlag::Location)) {
    char* end = base::stripSourcePath(file, scratch, scratchEnd);
    end = base::appendText(":", end, scratchEnd);
    end = base::appendNumber(line, 8, false, end, scratchEnd);
    base::replaceFirstUnescaped(text, "%loc", std::string_view(scratch, end - scratch));
  }
  if (has(format.flags, base::FormatFlag::Message)) {
    base::replaceFirstUnescaped(text, "%msg", std::string_view(message.c_str(), message.size()));
  }
  callback(text.c_str(), static_cast<int>(level));
}

}  // namespace

namespace {
std::atomic<bool> handlersInstalled{false};
}  // namespace

void installCrashHandlers() {
  static const bool installed = [] {
    snapshotReportFormats();
    struct sigaction action {};
    action.sa_handler = handleCrashSignal;
    sigemptyset(&action.sa_mask);
    for (int row = 1; row < 5; ++row) sigaction(crashSignalTable[row].number, &action, nullptr);
    handlersInstalled = true;
    return true;
  }();
  (void)installed;
}

bool crashHandlersInstalled() { return handlersInstalled.load(); }

void handleCrashSignal(int signalNumber) {
  // A second crash while reporting (in the host callback, say) ends at once.
  if (!g_handling.exchange(true)) {
    base::debug::logCrashReason(signalNumber, true, Level::Error, base::kCoreLoggerId);
  }
  abortWithReason(signalNumber, "");
}

std::string describeCrashSignal(int signalNumber) {
  ReportText text;
  appendDescription(signalNumber, text);
  return std::string(text.c_str(), text.size());
}

void abortWithReason(int /*status*/, const char* /*reason*/) { std::abort(); }

namespace base {
namespace debug {

void logCrashReason(int signalNumber, bool stackTraceIfAvailable, Level level,
                    const char* /*loggerId*/) {
  ReportText text("CRASH HANDLED; ");
  appendDescription(signalNumber, text);
  if (stackTraceIfAvailable) {
    // The frames of a StackTrace follow the header; none are captured.
    text.append("\n    ======= Backtrace: =========\n");
  }
  deliverReport(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, text);
}

void forgetCrashReportLogger(const Logger* logger) {
  Logger* expected = const_cast<Logger*>(logger);
  g_reportLogger.compare_exchange_strong(expected, nullptr);
}

}  // namespace debug
}  // namespace base
}  // namespace kivolog
