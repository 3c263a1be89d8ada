// How much resident memory one call adds at its peak, measured in a forked
// child so that nothing the benchmark process did before (its heap's free
// lists, its high-water mark) hides or inflates the figure. The child sets
// the call up, then, for a first and a second call, returns its free heap
// to the system, resets the kernel's resident high-water mark to the
// present size (/proc/self/clear_refs, "5") and reads how far the mark rose
// during the call. The first call also touches the runtime's own buffers
// for the first time; the second shows what every later call needs.
// Benchmarks only; Linux.
#pragma once

#include <malloc.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace kivo_bench {

struct CallPeak {
  bool ok = false;
  // Megabytes of 10^6 bytes: the first call's rise above the resident size
  // before it, and the second call's.
  double first_mb = 0.0;
  double later_mb = 0.0;
};

namespace peak_detail {

// VmHWM of this process in kB, or -1.
inline long HighWaterKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kb = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

inline bool ResetHighWater() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The rise of the high-water mark over one call, in kB; -1 on a failure.
inline long RiseKb(const std::function<bool()>& call) {
  malloc_trim(0);
  if (!ResetHighWater()) return -1;
  const long before = HighWaterKb();
  if (!call()) return -1;
  const long after = HighWaterKb();
  return before < 0 || after < 0 ? -1 : after - before;
}

}  // namespace peak_detail

// `setup` builds the model and its inputs in the child and answers the call
// to measure (empty on a failure); the call answers whether it succeeded.
inline CallPeak MeasureCallPeak(const std::function<std::function<bool()>()>& setup) {
  int fds[2];
  CallPeak peak;
  if (pipe(fds) != 0) return peak;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    long rises[2] = {-1, -1};
    const std::function<bool()> call = setup();
    if (call) {
      rises[0] = peak_detail::RiseKb(call);
      if (rises[0] >= 0) rises[1] = peak_detail::RiseKb(call);
    }
    const bool sent = write(fds[1], rises, sizeof rises) == static_cast<ssize_t>(sizeof rises);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  long rises[2] = {-1, -1};
  const bool got = child > 0 && read(fds[0], rises, sizeof rises) == static_cast<ssize_t>(sizeof rises);
  close(fds[0]);
  int status = 1;
  if (child > 0) waitpid(child, &status, 0);
  peak.ok = got && status == 0 && rises[0] >= 0 && rises[1] >= 0;
  peak.first_mb = static_cast<double>(rises[0]) * 1024.0 / 1e6;
  peak.later_mb = static_cast<double>(rises[1]) * 1024.0 / 1e6;
  return peak;
}

}  // namespace kivo_bench
