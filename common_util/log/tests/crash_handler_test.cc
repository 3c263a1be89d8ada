/*
 * Checks the crash handlers in forked children, since each scenario ends with the process killed
 * by a signal. The child sends its delivered lines through a pipe, and the parent splits them into
 * level and text and reads the wait status. Expectations run in the parent; a child can report
 * only through its lines and the way it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "common_util/log/crash_handler.h"
#include "common_util/log/kivo_log.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"
#include "common_util/testing/forked_child.h"

namespace kivolog {
namespace {

// The child writes each delivered line to this pipe as "<level>|<text>\x1e".
int g_pipe = -1;

void pipeCallback(const char* line, int level) {
  // Large enough for any 32-bit level: "-2147483648|" is 12 characters plus the terminating zero.
  char prefix[16];
  const int n = snprintf(prefix, sizeof prefix, "%d|", level);
  (void)!write(g_pipe, prefix, n);
  (void)!write(g_pipe, line, strlen(line));
  (void)!write(g_pipe, "\x1e", 1);
}

// What the parent learns of a child: its lines in delivery order and the raw wait status, to be
// read with the W... macros.
struct ChildResult {
  std::vector<std::pair<int, std::string>> lines;
  int status = 0;
};

// Runs body in a forked child with the pipe callback on "KIVO_CORE".
template <typename Body>
ChildResult runInChild(Body body) {
  const kivo_test::ForkedChild child = kivo_test::RunInForkedChild(&g_pipe, [&body] {
    // The callback is set inside the child, so the parent's own logger keeps the one it had.
    base::Storage::instance()
        ->registeredLoggers()
        ->get(base::kCoreLoggerId, false)
        ->setHostCallback(pipeCallback);
    body();
  });
  ChildResult result;
  result.status = child.status;
  for (const std::string& record : child.records) {
    // Only the first bar separates, so "16|a|b" gives level 16 and the text "a|b".
    const std::size_t bar = record.find('|');
    result.lines.emplace_back(std::stoi(record.substr(0, bar)), record.substr(bar + 1));
  }
  return result;
}

// True only for death by the signal itself; a child that calls _exit(6) has exited normally and
// fails this test.
bool abortedBySigabrt(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

TEST(CrashHandlerTest, DescribesTableSignalsAndUnknownOnes) {
  EXPECT_EQ(describeCrashSignal(SIGSEGV),
            "Application has crashed due to [SIGSEGV] signal\n    Invalid access to memory\n"
            "    Program is trying to read an invalid (unallocated, deleted or corrupted) or "
            "inaccessible memory.");
  // Numbers outside the table, negative ones included, are printed as they are instead of being
  // used to look up a text.
  EXPECT_EQ(describeCrashSignal(99), "Application has crashed due to unknown signal [99]");
  EXPECT_EQ(describeCrashSignal(-3), "Application has crashed due to unknown signal [-3]");
}

TEST(CrashHandlerTest, ACrashSignalDeliversOneErrorLineThenAborts) {
  for (int signalNumber : {SIGFPE, SIGSEGV, SIGILL, SIGINT}) {
    const ChildResult child = runInChild([signalNumber] {
      installCrashHandlers();
      raise(signalNumber);
    });
    // Whichever signal was raised, SIGINT included, the process must end by SIGABRT and not by the
    // original signal.
    EXPECT_TRUE(abortedBySigabrt(child.status)) << signalNumber;
    ASSERT_EQ(child.lines.size(), 1u) << signalNumber;
    EXPECT_EQ(child.lines[0].first, 16);
    const std::string& line = child.lines[0].second;
    // The text ends right after the backtrace heading, so any stack frame printed below it would
    // fail the EndsWith check.
    const std::string expected = "CRASH HANDLED; " + describeCrashSignal(signalNumber) +
                                 "\n    ======= Backtrace: =========\n";
    // MatchesRegex must cover the whole line, so the closing ".*" also has to take in the line
    // breaks of the description.
    EXPECT_THAT(line, testing::MatchesRegex(
                          R"(^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},[0-9]{3} ERROR \[KIVO_CORE\] )"
                          R"(\[[^]]*crash_handler\.cc:[0-9]+\] CRASH HANDLED; .*)"));
    EXPECT_THAT(line, testing::EndsWith("] " + expected));
  }
}

TEST(CrashHandlerTest, ACrashInsideAStatementStillReportsAndAborts) {
  const ChildResult child = runInChild([] {
    installCrashHandlers();
    base::Writer statement(Level::Info, __FILE__, __LINE__, __PRETTY_FUNCTION__);
    statement.construct(1, "KIVO_CORE") << "half written";
    // The handler must deliver its report although this thread already holds that lock; waiting
    // for it would hang the child. The process dies before the statement is finished, so "half
    // written" is not delivered and one line remains.
    raise(SIGSEGV);  // the statement holds the logger's lock here
  });
  EXPECT_TRUE(abortedBySigabrt(child.status));
  ASSERT_EQ(child.lines.size(), 1u);
  EXPECT_THAT(child.lines[0].second, testing::HasSubstr("[SIGSEGV]"));
}

// Each failed check leaves the child with its own exit code, 2 to 6, which the parent prints.
// Reaching abort at the end means that all of them passed.
TEST(CrashHandlerTest, HandlersAreInstalledOnceAndSigabrtIsLeftAlone) {
  const ChildResult child = runInChild([] {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    if (before.sa_handler == handleCrashSignal) _exit(2);
    KIVO_LOG(INFO) << "a statement installs nothing";
    // Read again after the statement: code 2 means the handler was there from the start, code 3
    // that logging installed it.
    sigaction(SIGSEGV, nullptr, &before);
    if (before.sa_handler == handleCrashSignal) _exit(3);
    installCrashHandlers();
    for (int s : {SIGFPE, SIGILL, SIGSEGV, SIGINT}) {
      struct sigaction now {};
      sigaction(s, nullptr, &now);
      if (now.sa_handler != handleCrashSignal) _exit(4);
    }
    struct sigaction abortAction {};
    sigaction(SIGABRT, nullptr, &abortAction);
    if (abortAction.sa_handler == handleCrashSignal) _exit(5);
    // A handler put in place afterwards is not replaced by a second call.
    signal(SIGINT, SIG_IGN);
    installCrashHandlers();
    struct sigaction interrupt {};
    sigaction(SIGINT, nullptr, &interrupt);
    if (interrupt.sa_handler != SIG_IGN) _exit(6);
    // With no handler on SIGABRT this ends the child directly, adding no crash line to the one
    // INFO line.
    abort();
  });
  EXPECT_TRUE(abortedBySigabrt(child.status)) << "child exit " << WEXITSTATUS(child.status);
  ASSERT_EQ(child.lines.size(), 1u);  // the INFO statement; abort reports nothing
  EXPECT_THAT(child.lines[0].second, testing::EndsWith("a statement installs nothing"));
}

}  // namespace
}  // namespace kivolog
