/*
 * Captures stderr to check the lines the logger writes: level name, local time, source position
 * and message. It also pins which levels print nothing, that long messages arrive whole, and that
 * no line end is added.
 */
#include "kivo_engine/src/common/log_message.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

std::string Logged(int level, const std::string& text) {
  testing::internal::CaptureStderr();
  // The temporary lives until the end of this statement, so anything its destructor writes is out
  // before the capture is read.
  kivo::LogMessage(__FILE__, 42, level).Stream() << text;
  return testing::internal::GetCapturedStderr();
}

TEST(LogMessageTest, LineHoldsLevelTimeSourceAndMessage) {
  const std::time_t before = std::time(nullptr);
  const std::string line = Logged(3, "container too short\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m,
                               std::regex(R"(ERROR: \[(\d\d):(\d\d):(\d\d)\] (.*):42: container too short\n)")))
      << line;
  EXPECT_NE(m[4].str().find("log_message_test.cc"), std::string::npos);
  // The time is local time of day, within a second of the clock.
  std::tm local{};
  localtime_r(&before, &local);
  const int logged = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The modulo handles midnight: logged 0 against expected 86399 gives 1. A logged time one second
  // early gives 86399 and fails.
  EXPECT_LE((logged - expected + 86400) % 86400, 1);
}

TEST(LogMessageTest, LevelNamesAndSilentLevels) {
  struct Case {
    int level;
    const char* prefix;
  };
  for (const Case& c : {Case{1, "INFO: "}, Case{2, "WARNING: "}, Case{4, "FATAL: "}, Case{7, "UNKOWN: "}}) {
    EXPECT_EQ(Logged(c.level, "x").rfind(c.prefix, 0), 0u) << c.level;
  }
  EXPECT_EQ(Logged(0, std::string(10000, 'a')), "");
  // Longer than a record's own bytes: the whole message, once.
  const std::string long_message = ":42: " + std::string(10000, 'a') + "\n";
  // Drops the five characters ":42: ", which the logger writes itself.
  const std::string long_line = Logged(3, long_message.substr(5));
  ASSERT_GT(long_line.size(), long_message.size());
  EXPECT_EQ(long_line.substr(long_line.size() - long_message.size()), long_message);
  // The first match being the one at the end shows that the message was not written twice.
  EXPECT_EQ(long_line.find(long_message), long_line.size() - long_message.size());
  EXPECT_EQ(Logged(-3, "x"), "");
}

TEST(LogMessageTest, NothingIsAddedToTheMessage) {
  testing::internal::CaptureStderr();
  KIVO_LOG(kivo::kLogWarning) << "no line end";
  KIVO_LOG(kivo::kLogInfo) << "second " << 7 << std::endl;
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("no line endINFO: ["), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
