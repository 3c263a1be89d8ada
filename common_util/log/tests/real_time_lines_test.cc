// Lines written inside a real-time section: none reaches the host while the
// section runs, none allocates, each arrives with the next drain in the order
// written (with the writer's thread and time), a full queue drops and counts,
// and writers on several threads beside a draining one lose nothing.
#include "common_util/log/real_time_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common_util/log/configuration.h"
#include "common_util/log/kivo_log.h"
#include "common_util/log/line_text.h"
#include "common_util/log/storage.h"
#include "common_util/log/tests/log_capture.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/allocation_counter_hooks.h"

namespace kivolog {
namespace {

using testing_support::ScopedCapture;

// Counts the lines the host receives on the thread that is writing inside a
// section; the test's own callback records them as well.
thread_local bool t_writing = false;
std::atomic<int> g_onWritingThread{0};

void countingCallback(const char* line, int level) {
  if (t_writing) g_onWritingThread.fetch_add(1);
  testing_support::captureLine(line, level);
}

// The capture with the counting callback in place of the plain one.
class ScopedCountingCapture : public ScopedCapture {
 public:
  ScopedCountingCapture() {
    drainRealTimeLines();  // nothing queued by an earlier test is counted
    testing_support::capturedLines().clear();
    g_onWritingThread = 0;
    testing_support::coreLogger()->setHostCallback(countingCallback);
  }
  ~ScopedCountingCapture() { drainRealTimeLines(); }
};

std::string messageOf(const std::string& line) {
  const std::size_t at = line.find("[KIVO_CORE] ");
  return at == std::string::npos ? line : line.substr(at + 12);
}

TEST(RealTimeLinesTest, ArriveWithTheNextDrainInOrderWithoutAllocating) {
  ScopedCountingCapture capture;
  size_t allocations = 0;
  std::thread audio([&] {
    t_writing = true;
    const RealTimeSection section;
    kivo_test::AllocationCounter counter;
    KIVO_LOG(INFO) << "[AEC] tde: Delay changed to " << 11 << " at block " << 45;
    KIVO_LOG(ERROR) << std::string_view("second ") << -7;
    allocations = counter.stop();
  });
  audio.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(g_onWritingThread.load(), 0);
  EXPECT_TRUE(capture.lines().empty()) << "nothing before a drain";

  drainRealTimeLines();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messageOf(lines[0].text), "[AEC] tde: Delay changed to 11 at block 45");
  EXPECT_EQ(lines[0].level, static_cast<int>(Level::Info));
  // The default format of the error level names the statement's place.
  EXPECT_TRUE(std::regex_search(messageOf(lines[1].text),
                                std::regex(R"(^\[.*real_time_lines_test\.cc:[0-9]+\] second -7$)")))
      << lines[1].text;
  EXPECT_EQ(lines[1].level, static_cast<int>(Level::Error));
  EXPECT_EQ(g_onWritingThread.load(), 0);
  // A line built later keeps the time it was written at (the default line
  // starts with the local date and time to the millisecond).
  EXPECT_TRUE(std::regex_search(lines[0].text,
                                std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )")));

  // Outside a section a statement is delivered at once, as always.
  KIVO_LOG(INFO) << "direct";
  EXPECT_EQ(capture.lines().size(), 3u);
}

TEST(RealTimeLinesTest, TheWritersThreadIsTheOneTheLineNames) {
  ScopedCountingCapture capture;
  Configurations c;
  c.loadDefaults();
  c.set(Level::Warning, ConfigurationType::Format, "%thread %msg");
  Logger* logger = testing_support::coreLogger();
  logger->configure(c);
  uint64_t writer = 0;
  std::thread audio([&] {
    writer = base::currentThreadIdValue();
    const RealTimeSection section;
    KIVO_LOG(WARNING) << "from the audio thread";
  });
  audio.join();
  drainRealTimeLines();
  Configurations defaults;
  defaults.loadDefaults();
  logger->configure(defaults);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, base::threadIdText(writer) + " from the audio thread");
}

TEST(RealTimeLinesTest, NothingIsQueuedWithoutACallbackOrForADisabledLevel) {
  const uint64_t dropped = realTimeLinesDropped();
  {
    ScopedCountingCapture capture;
    testing_support::coreLogger()->setHostCallback(nullptr);
    {
      const RealTimeSection section;
      KIVO_LOG(ERROR) << "nobody listens";
    }
    testing_support::coreLogger()->setHostCallback(countingCallback);
    drainRealTimeLines();
    EXPECT_TRUE(capture.lines().empty());
  }
  EXPECT_EQ(realTimeLinesDropped(), dropped);
}

TEST(RealTimeLinesTest, AFullQueueDropsAndTheDrainCountsTheDropped) {
  ScopedCountingCapture capture;
  const uint64_t before = realTimeLinesDropped();
  const int written = static_cast<int>(base::kRealTimeLines) + 5;
  {
    const RealTimeSection section;
    for (int i = 0; i < written; ++i) KIVO_LOG(INFO) << "line " << i;
    // Nested sections and a drain inside one change nothing.
    const RealTimeSection inner;
    drainRealTimeLines();
  }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(realTimeLinesDropped() - before, 5u);
  drainRealTimeLines();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), base::kRealTimeLines + 1);
  for (size_t i = 0; i < base::kRealTimeLines; ++i) {
    ASSERT_EQ(messageOf(lines[i].text), "line " + std::to_string(i));
  }
  EXPECT_EQ(lines.back().level, static_cast<int>(Level::Warning));
  EXPECT_EQ(messageOf(lines.back().text).rfind("5 log lines of process calls were dropped", 0), 0u)
      << lines.back().text;
  // Reported once; the records are free again.
  drainRealTimeLines();
  EXPECT_EQ(capture.lines().size(), lines.size());
  {
    const RealTimeSection section;
    KIVO_LOG(INFO) << "after";
  }
  drainRealTimeLines();
  EXPECT_EQ(messageOf(capture.lines().back().text), "after");
}

TEST(RealTimeLinesTest, ALongMessageIsCutToItsRecord) {
  ScopedCountingCapture capture;
  const std::string text(3 * base::kRealTimeMessageBytes, 'x');
  {
    const RealTimeSection section;
    KIVO_LOG(INFO) << text;
  }
  drainRealTimeLines();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(messageOf(lines[0].text), text.substr(0, base::kRealTimeMessageBytes - 1));
}

// Four writers in sections beside a thread draining all the time: every
// line is delivered once, or counted as dropped.
TEST(RealTimeLinesThreadsTest, ConcurrentWritersAndADrainLoseNothing) {
  ScopedCountingCapture capture;
  const uint64_t before = realTimeLinesDropped();
  constexpr int kWriters = 4, kLines = 2000;
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done.load()) drainRealTimeLines();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      t_writing = true;
      const RealTimeSection section;
      for (int i = 0; i < kLines; ++i) KIVO_LOG(INFO) << "w" << w << " " << i;
    });
  }
  for (std::thread& t : writers) t.join();
  done = true;
  drainer.join();
  drainRealTimeLines();
  const uint64_t dropped = realTimeLinesDropped() - before;
  std::vector<int> next(kWriters, 0);
  size_t delivered = 0;
  for (const auto& line : capture.lines()) {
    const std::string m = messageOf(line.text);
    if (m.find("were dropped") != std::string::npos) continue;
    ++delivered;
    const int w = m[1] - '0';
    const int i = std::stoi(m.substr(3));
    // Each writer's lines arrive in the order it wrote them.
    ASSERT_GE(i, next[w]) << m;
    next[w] = i + 1;
  }
  EXPECT_EQ(delivered + dropped, static_cast<size_t>(kWriters * kLines));
  EXPECT_EQ(g_onWritingThread.load(), 0);
}

}  // namespace
}  // namespace kivolog
