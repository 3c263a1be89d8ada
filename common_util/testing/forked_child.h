// Runs a piece of code in a forked child, for tests of crash handling: the
// child writes records ending in '\x1e' to a pipe, and the parent collects
// them together with the child's wait status.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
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

}  // namespace kivo_test
