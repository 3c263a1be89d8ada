// The C interface as a C++ host sees it, through the public header (the
// crash check also asks the logger whether its handlers are in place).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common_util/log/crash_handler.h"
#include "common_util/testing/forked_child.h"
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

TEST(KIVOCoreCrashTest, AfterLogConfigACrashDeliversOneErrorLineAndAborts) {
  const kivo_test::ForkedChild child = kivo_test::RunInForkedChild(&g_pipe, [] {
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

// The library installs its handlers once per process, at the first
// KIVOCoreLogConfig; after an earlier test of the same process has made that
// call there is nothing left to check (CTest runs every case alone).
TEST(KIVOCoreCrashTest, WithoutLogConfigTheHostKeepsItsHandlers) {
  if (kivolog::crashHandlersInstalled()) {
    GTEST_SKIP() << "an earlier test of this process installed the crash handlers";
  }
  const kivo_test::ForkedChild child = kivo_test::RunInForkedChild(&g_pipe, [] {
    signal(SIGFPE, SIG_IGN);
    refusedCreation(303);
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
