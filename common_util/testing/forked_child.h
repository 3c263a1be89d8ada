// Runs a piece of code in a forked child, for tests of crash handling: the
// child writes records ending in '\x1e' to a pipe, and the parent collects
// them together with the child's wait status; or under a bound on its
// memory, for tests whose regression would exhaust the machine's.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kivo_test {

struct ForkedChild {
  std::vector<std::string> records;  // the text of each record, without '\x1e'
  int status = 0;                    // as waitpid gives it
};

// Forks; the child stores the pipe's writing end in *write_fd, runs body and
// exits with status 0 (after 20 s an alarm ends it, so a deadlock cannot hang
// the test run). The parent reads the pipe to its end and waits for the child.
template <typename Body>
ForkedChild RunInForkedChild(int* write_fd, Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    *write_fd = fds[1];
    alarm(20);
    body();
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  ForkedChild child;
  waitpid(pid, &child.status, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
    child.records.push_back(all.substr(start, end - start));
  }
  return child;
}

// How a body run under a memory bound ended.
struct BoundedRun {
  bool exceeded = false;  // the child's resident memory passed the bound
  int status = 0;         // as waitpid gives it
  // Whether the body ran to its end with no failed expectation.
  bool passed() const { return !exceeded && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The resident memory of a process in bytes, 0 when it cannot be read.
inline std::size_t ResidentBytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/statm";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Runs body in a forked child that the parent kills once its resident memory
// grows by more than `bound` bytes over what the parent held at the fork (or
// after 60 s), so that a regression which would take the machine's memory
// fails at once instead. The child exits 1 when one of the body's
// expectations failed there, as those do not reach the parent.
template <typename Body>
BoundedRun RunWithMemoryBound(std::size_t bound, Body body) {
  const std::size_t start = ResidentBytes(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    body();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  BoundedRun run;
  for (;;) {
    const pid_t done = waitpid(pid, &run.status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      run.status = -1;
      break;
    }
    if (ResidentBytes(pid) > start + bound) {
      run.exceeded = true;
      kill(pid, SIGKILL);
      waitpid(pid, &run.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return run;
}

}  // namespace kivo_test
