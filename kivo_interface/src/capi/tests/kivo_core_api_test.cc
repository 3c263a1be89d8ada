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

struct Line {
  std::string text;
  int level;
};
std::vector<Line> g_first;
std::vector<Line> g_second;
void firstCallback(const char* line, int level) { g_first.push_back({line, level}); }
void secondCallback(const char* line, int level) { g_second.push_back({line, level}); }

int32_t refusedCreation(int32_t identify) {
  KIVOCoreHandle handle = nullptr;
  return KIVOCoreCreateHandleByIdentify(&handle, identify, nullptr);
}

std::vector<std::string> textsOf(const std::vector<Line>& lines) {
  std::vector<std::string> texts;
  for (const Line& line : lines) texts.push_back(line.text);
  return texts;
}

TEST(KIVOCoreLogConfigTest, TheLatestCallbackReceivesTheLinesAndNullStopsThem) {
  g_first.clear();
  g_second.clear();
  EXPECT_EQ(KIVOCoreLogConfig(firstCallback), 0);
  refusedCreation(112);
  EXPECT_EQ(KIVOCoreLogConfig(secondCallback), 0);
  refusedCreation(212);
  EXPECT_EQ(KIVOCoreLogConfig(nullptr), 0);
  testing::internal::CaptureStdout();
  refusedCreation(313);
  // Without a callback the print-log writes where it always did.
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("version: kivo_core v"));
  EXPECT_THAT(textsOf(g_first), testing::Contains(testing::EndsWith(
                                    "INFO  [KIVO_CORE] create handle by 112")));
  EXPECT_THAT(textsOf(g_first), testing::Not(testing::Contains(testing::HasSubstr("create handle by 212"))));
  EXPECT_THAT(textsOf(g_second), testing::Contains(testing::EndsWith(
                                     "INFO  [KIVO_CORE] create handle by 212")));
  EXPECT_THAT(textsOf(g_second), testing::Not(testing::Contains(testing::HasSubstr("create handle by 313"))));
}

// A host with a callback sees every line the library writes, the effect
// layer's print-log included (at the callback's levels, one line each), and
// its own standard output stays clean: a create and destroy of "agc", and a
// graph refused for a typo in a processor name, which says why.
TEST(KIVOCoreLogConfigTest, WithACallbackNothingReachesStandardOutput) {
  g_first.clear();
  ASSERT_EQ(KIVOCoreLogConfig(firstCallback), 0);
  testing::internal::CaptureStdout();
  KIVOCoreHandle agc = nullptr;
  audio3ACreateParameter format = {16000, 1};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&agc, KIVOCoreIdentify_Effect_AGC, &format), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(agc), 0);
  const char* graph =
      R"({"version": "12.2.2", "node_id": "f", "node_type": "processor_node",
          "processor_name": "Fliter", "processor_state": {},
          "ports": {"input_audio_channels": [2], "output_audio_channels": [2]}})";
  resourceParameter text = {graph, 0, nullptr};
  KIVOCoreHandle refused = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&refused, KIVOCoreIdentify_GraphFromJsonText, &text),
            130002);
  const std::string out = testing::internal::GetCapturedStdout();
  KIVOCoreLogConfig(nullptr);
  EXPECT_EQ(out, "");
  const auto has = [](const char* text, int level) {
    return testing::Contains(testing::AllOf(
        testing::Field(&Line::text, testing::HasSubstr(text)), testing::Field(&Line::level, level)));
  };
  EXPECT_THAT(g_first, has("[ostrel]win_2.2.1version: kivo_core vwin_2.2.1-", 16));
  EXPECT_THAT(g_first, has("effect name is agc", 128));
  EXPECT_THAT(g_first, has("create agc successfully", 4));
  EXPECT_THAT(g_first, has("no processor exists with name `Fliter`", 16));
  for (const Line& line : g_first) {
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    EXPECT_THAT(line.text, testing::Not(testing::EndsWith("[ostrel]win_2.2.1"))) << "empty line";
  }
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
