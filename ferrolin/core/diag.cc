#include "ferrolin/core/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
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

}  // namespace

void Diag(int priority, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  DiagSink sink = g_sink.load(std::memory_order_acquire);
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

DiagSink SetDiagSink(DiagSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &PrintLogSink, std::memory_order_acq_rel);
}

}  // namespace ferrolin
