#include "audio_effect/src/utils/print_log/print_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Captured {
  std::string who;
  int level;
  std::string line;
};
std::vector<Captured> g_calls;

// The print-log always passes "%s" and the line, so the variadic argument is
// the line itself.
#define DEFINE_PRINTF_SINK(name, result)                      \
  int name(int level, const char* format, ...) {            \
    va_list args;                                             \
    va_start(args, format);                                   \
    const char* line = va_arg(args, const char*);             \
    va_end(args);                                             \
    g_calls.push_back({#name, level, line});                  \
    return result;                                            \
  }
DEFINE_PRINTF_SINK(PrintfA, 101)
DEFINE_PRINTF_SINK(PrintfB, 102)
DEFINE_PRINTF_SINK(PrintfC, 103)
DEFINE_PRINTF_SINK(PrintfD, 104)
DEFINE_PRINTF_SINK(PrintfE, 105)

int StringSink(int level, const char* line) {
  g_calls.push_back({"String", level, line});
  return 201;
}
int StringDataSink(void* user, int level, const char* line) {
  g_calls.push_back({"StringData:" + std::string(static_cast<const char*>(user)), level, line});
  return 301;
}
int PrintfDataSink(void* user, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* line = va_arg(args, const char*);
  va_end(args);
  g_calls.push_back({"PrintfData:" + std::string(static_cast<const char*>(user)), level, line});
  return 401;
}

// Each test starts from the process defaults: threshold 2, default sink only.
class PrintLogTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    set_log_level(0);
    for (auto f : {PrintfA, PrintfB, PrintfC, PrintfD, PrintfE}) unregister_redirect_printf_to_oslog(f);
    unregister_redirect_print_string_to_oslog(StringSink);
    unregister_redirect_print_string_to_oslog_with_data(StringDataSink);
    unregister_redirect_printf_to_oslog_with_data(PrintfDataSink);
    // An emptied slot 0 stays empty, so the default sink is put back by hand:
    // registering it fills the first empty slot.
    redirect_printf_to_oslog(default_printf_sink);
    set_log_level(2);
    g_calls.clear();
  }
  static std::vector<std::string> Who() {
    std::vector<std::string> who;
    for (const auto& c : g_calls) who.push_back(c.who);
    return who;
  }
};

TEST_F(PrintLogTest, DefaultSinkWritesTaggedLineAboveThreshold) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_printf(1, "dropped %d", 1), 0);
  log_printf(6, "disk %s", "full");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Warning!UnredirectedLogger!!]#E[ostrel]win_2.2.1disk full\n");
}

TEST_F(PrintLogTest, ThresholdAndOutOfRangeLevels) {
  redirect_printf_to_oslog(PrintfA);
  g_calls.clear();
  set_log_level(7);
  log_printf(6, "no");
  log_printf(7, "yes");
  set_log_level(-10);
  log_printf(-1, "negative");
  log_printf(8, "too high");
  log_printf(1000, "far too high");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].line, "[ostrel]win_2.2.1yes");
  EXPECT_EQ(g_calls[0].level, 7);
}

TEST_F(PrintLogTest, LongMessageIsCutToTheLine) {
  const std::string message(600, 'x');
  testing::internal::CaptureStdout();
  const int result = log_printf(4, "%s", message.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected_line = std::string(OSTREL_LOG_TAG) + std::string(462, 'x');
  EXPECT_EQ(out, "[Warning!UnredirectedLogger!!]#I" + expected_line + "\n");
  EXPECT_EQ(result, 479);  // the sink's count for the cut line, not 600
}

TEST_F(PrintLogTest, NullFormatGivesTagOnly) {
  redirect_printf_to_oslog(PrintfA);
  g_calls.clear();
  log_printf(4, nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].line, OSTREL_LOG_TAG);
}

TEST_F(PrintLogTest, FirstPrintfRegistrationReplacesDefaultSinkAndSeesItsOwnSuccess) {
  testing::internal::CaptureStdout();
  redirect_printf_to_oslog(PrintfA);
  redirect_printf_to_oslog(PrintfB);
  log_printf(4, "hello");
  unregister_redirect_printf_to_oslog(PrintfA);
  log_printf(4, "after");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");  // the default sink never wrote
  ASSERT_GE(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].who, "PrintfA");
  EXPECT_THAT(g_calls[0].line, testing::HasSubstr("success: redirect_printf_to_oslog("));
  EXPECT_EQ(g_calls.back().who, "PrintfB");
  EXPECT_EQ(g_calls.back().line, "[ostrel]win_2.2.1after");
}

TEST_F(PrintLogTest, TableFullAndRepeatedRegistration) {
  for (auto f : {PrintfA, PrintfB, PrintfC, PrintfD}) redirect_printf_to_oslog(f);
  g_calls.clear();
  redirect_printf_to_oslog(PrintfE);
  redirect_printf_to_oslog(PrintfA);
  ASSERT_EQ(g_calls.size(), 8u);  // two messages, each to the four sinks
  EXPECT_THAT(g_calls[0].line, testing::HasSubstr("error: no more space for redirect_printf_to_oslog"));
  EXPECT_EQ(g_calls[0].level, 6);
  EXPECT_THAT(g_calls[4].line, testing::HasSubstr("already registered"));
  EXPECT_EQ(g_calls[4].level, 5);
  g_calls.clear();
  log_printf(4, "x");
  EXPECT_EQ(Who(), (std::vector<std::string>{"PrintfA", "PrintfB", "PrintfC", "PrintfD"}));
}

TEST_F(PrintLogTest, CallOrderIsBySlotThenKindAndLastResultWins) {
  static char a[] = "A";
  static char b[] = "B";
  redirect_printf_to_oslog(PrintfA);
  redirect_print_string_to_oslog(StringSink);
  redirect_print_string_to_oslog_with_data(StringDataSink, a);
  redirect_print_string_to_oslog_with_data(StringDataSink, b);  // replaces the user data
  redirect_printf_to_oslog_with_data(PrintfDataSink, a);
  redirect_printf_to_oslog(PrintfB);
  g_calls.clear();
  const int result = log_printf(4, "order");
  EXPECT_EQ(Who(), (std::vector<std::string>{"PrintfA", "String", "StringData:B", "PrintfData:A",
                                             "PrintfB"}));
  EXPECT_EQ(result, 102);
}

TEST_F(PrintLogTest, UnregisteringUnknownCallbackFailsQuietly) {
  redirect_printf_to_oslog(PrintfA);
  g_calls.clear();
  unregister_redirect_print_string_to_oslog(StringSink);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].level, 5);
  EXPECT_THAT(g_calls[0].line, testing::HasSubstr("fail: unregister_redirect_print_string_to_oslog"));
}

TEST_F(PrintLogTest, DumpBytesRowsAndText) {
  redirect_printf_to_oslog(PrintfA);
  g_calls.clear();
  const char data[17] = {'a', 'b', 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, '\xff'};
  dump_bytes(data, 17, 80, 1);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].line, "[ostrel]win_2.2.1Text:\nab");
  EXPECT_EQ(g_calls[1].line,
            "[ostrel]win_2.2.1RAW: 61 62 00 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  EXPECT_EQ(g_calls[2].line, "[ostrel]win_2.2.1RAW: FF");
  g_calls.clear();
  dump_bytes(data, 17, 0, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PrintLogTest, DumpFileHead) {
  redirect_printf_to_oslog(PrintfA);
  const std::string path = std::string(KIVO_TEST_DATA_DIR) + "/one_byte.bin";
  std::ofstream(path, std::ios::binary) << 'Z';
  g_calls.clear();
  dump_file_head(path.c_str(), 32, 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].line, "[ostrel]win_2.2.1First 1 byte of " + path + ":");
  EXPECT_EQ(g_calls[1].line, "[ostrel]win_2.2.1RAW: 5A");
  g_calls.clear();
  dump_file_head("/nonexistent/file", 32, 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].line, "[ostrel]win_2.2.1Cannot read file: /nonexistent/file:");
}

}  // namespace
