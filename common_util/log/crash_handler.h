// Reports a fatal signal through the logger "KIVO_CORE" and then ends the
// process. The report is built and delivered without the logger's locks or
// any allocation, so a crash in the middle of a log statement (or inside the
// host callback) still reaches the host instead of deadlocking.
#pragma once

#include <string>

#include "common_util/log/level.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {
class Logger;

struct CrashSignalInfo {
  int number;
  const char* name;
  const char* brief;
  const char* detail;
};

// SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGINT, in this order.
extern const CrashSignalInfo crashSignalTable[5];

// Installs handleCrashSignal for SIGFPE, SIGILL, SIGSEGV and SIGINT (not
// SIGABRT) on the first call; later calls do nothing. The handlers that were
// in place are replaced and never called.
void installCrashHandlers();
// Whether installCrashHandlers has run in this process.
bool crashHandlersInstalled();

// Reports the signal at ERROR and aborts.
[[noreturn]] void handleCrashSignal(int signalNumber);

// "Application has crashed due to [SIGSEGV] signal\n    <brief>\n    <detail>",
// or "Application has crashed due to unknown signal [<number>]".
std::string describeCrashSignal(int signalNumber);

// Ends the process with abort; status and reason are not used.
[[noreturn]] void abortWithReason(int status, const char* reason);

namespace base {
namespace debug {

// The frames at the point of the crash; capturing is not done, so it is
// always empty.
class StackTrace : NoCopy {
 public:
  StackTrace() = default;
  virtual ~StackTrace() = default;
};

// Delivers one line "CRASH HANDLED; <reason>" (with the empty backtrace
// section when asked) at the level to the host callback of loggerId, which
// must be "KIVO_CORE" (the only logger whose formats the report knows).
// Safe to call inside a signal handler once installCrashHandlers has run.
void logCrashReason(int signalNumber, bool stackTraceIfAvailable, Level level,
                    const char* loggerId);

// Called by a logger's destructor so that a late crash does not reach a
// logger that is gone.
void forgetCrashReportLogger(const Logger* logger);

}  // namespace debug
}  // namespace base
}  // namespace kivolog
