#include "ferrolin/core/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ferrolin {
namespace {

// The print-log writes each call as one line, which stands for the message
// followed by its separate line break.
void PrintLogSink(int priority, const char* message) {
  log_printf(priority, "%s", message);
}

std::atomic<DiagSink> g_sink{&PrintLogSink};

// Text printed without its line end, waiting for the next message.
thread_local std::string g_pending;

thread_local unsigned long long g_said = 0;

thread_local bool g_quiet = false;

// Appended to this thread's error messages while the builder reads a line.
thread_local std::string g_suffix;

// The last failure note of the thread (a fixed buffer: noting never allocates).
thread_local char g_note[256] = {0};

// Formats into *out; false when the format fails.
bool Format(std::string* out, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof(small), format, args);
  if (needed < 0) {
    va_end(copy);
    return false;
  }
  if (static_cast<size_t>(needed) < sizeof(small)) {
    va_end(copy);
    out->append(small, static_cast<size_t>(needed));
    return true;
  }
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  out->append(big.data(), static_cast<size_t>(needed));
  return true;
}

}  // namespace

void Diag(int priority, const char* format, ...) {
  ++g_said;
  if (g_quiet) {
    g_pending.clear();
    return;
  }
  DiagSink sink = g_sink.load(std::memory_order_acquire);
  va_list args;
  va_start(args, format);
  const bool suffixed = priority >= kDiagError && !g_suffix.empty();
  if (!g_pending.empty() || suffixed) {
    std::string message;
    message.swap(g_pending);
    const bool ok = Format(&message, format, args);
    va_end(args);
    if (suffixed) message += g_suffix;
    if (ok) sink(priority, message.c_str());
    return;
  }
  // The common case formats on the stack and allocates nothing.
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof(small)) {
    va_end(copy);
    sink(priority, small);
    return;
  }
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  sink(priority, big.data());
}

void DiagWithoutBreak(int priority, const char* format, ...) {
  (void)priority;
  ++g_said;
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  Format(&g_pending, format, args);
  va_end(args);
}

bool SetDiagQuiet(bool quiet) {
  const bool previous = g_quiet;
  g_quiet = quiet;
  return previous;
}

unsigned long long DiagMessagesSaid() { return g_said; }

void NoteFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(g_note, sizeof(g_note), format, args) < 0) g_note[0] = '\0';
  va_end(args);
}

std::string TakeFailureNote() {
  std::string note(g_note);
  g_note[0] = '\0';
  return note;
}

std::string SetDiagSuffix(std::string suffix) {
  g_suffix.swap(suffix);
  return suffix;
}

DiagSink SetDiagSink(DiagSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &PrintLogSink, std::memory_order_acq_rel);
}

}  // namespace ferrolin
