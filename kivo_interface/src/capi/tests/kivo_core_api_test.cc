// The C interface as a C++ host sees it, through the public header alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kivocore/kivo_core.h"

namespace {

std::vector<std::string> g_first;
std::vector<std::string> g_second;
void firstCallback(const char* line, int) { g_first.push_back(line); }
void secondCallback(const char* line, int) { g_second.push_back(line); }

int32_t refusedCreation(int32_t identify) {
  KIVOCoreHandle handle = nullptr;
  return KIVOCoreCreateHandleByIdentify(&handle, identify, nullptr);
}

TEST(KIVOCoreLogConfigTest, TheLatestCallbackReceivesTheLinesAndNullStopsThem) {
  g_first.clear();
  g_second.clear();
  EXPECT_EQ(KIVOCoreLogConfig(firstCallback), 0);
  refusedCreation(112);
  EXPECT_EQ(KIVOCoreLogConfig(secondCallback), 0);
  refusedCreation(212);
  EXPECT_EQ(KIVOCoreLogConfig(nullptr), 0);
  refusedCreation(313);
  EXPECT_THAT(g_first, testing::ElementsAre(testing::EndsWith("INFO  [KIVO_CORE] create handle by 112")));
  EXPECT_THAT(g_second, testing::ElementsAre(testing::EndsWith("INFO  [KIVO_CORE] create handle by 212")));
}

TEST(KIVOCoreCreateTest, EveryCreationPrintsTheVersionText) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(refusedCreation(1999), 100002);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::MatchesRegex(
                       "(.|\n)*version: kivo_core vwin_2\\.2\\.1-[0-9a-f]{40} \\([0-9]{4}-[0-9]{2}-"
                       "[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\\)\n[^\n]+\n(.|\n)*"));
  KIVOCoreHandle* none = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(none, 101, nullptr), 100001);
}

// The crash tests run in a forked child that reports each delivered line
// through a pipe as "<level>|<text>\x1e".
int g_pipe = -1;
void pipeCallback(const char* line, int level) {
  const std::string record = std::to_string(level) + "|" + line + "\x1e";
  (void)!write(g_pipe, record.data(), record.size());
}

struct Child {
  std::vector<std::string> records;
  int status = 0;
};

template <typename Body>
Child runChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_pipe = fds[1];
    alarm(20);
    body();
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  close(fds[0]);
  Child child;
  waitpid(pid, &child.status, 0);
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
    child.records.push_back(all.substr(start, end - start));
  }
  return child;
}

TEST(KIVOCoreCrashTest, AfterLogConfigACrashDeliversOneErrorLineAndAborts) {
  const Child child = runChild([] {
    KIVOCoreLogConfig(pipeCallback);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT);
  ASSERT_EQ(child.records.size(), 1u);
  EXPECT_THAT(child.records[0],
              testing::StartsWith("16|"));
  EXPECT_THAT(child.records[0],
              testing::HasSubstr(" ERROR [KIVO_CORE] ["));
  EXPECT_THAT(child.records[0],
              testing::HasSubstr("] CRASH HANDLED; Application has crashed due to [SIGSEGV] "
                                 "signal\n    Invalid access to memory\n"));
}

TEST(KIVOCoreCrashTest, WithoutLogConfigTheHostKeepsItsHandlers) {
  const Child child = runChild([] {
    signal(SIGFPE, SIG_IGN);
    refusedCreation(300);
    KIVOCoreDestroyHandle(nullptr);
    struct sigaction now {};
    sigaction(SIGFPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) _exit(2);
    KIVOCoreLogConfig(nullptr);  // installs the handlers, delivers nothing
    KIVOCoreLogConfig(pipeCallback);
    sigaction(SIGFPE, nullptr, &now);
    if (now.sa_handler == SIG_IGN) _exit(3);
    raise(SIGFPE);
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT)
      << "exit " << WEXITSTATUS(child.status);
  ASSERT_EQ(child.records.size(), 1u);
  EXPECT_THAT(child.records[0], testing::HasSubstr("[SIGFPE] signal"));
}

}  // namespace
