/*
 * Checks the text side of logging: how a format string becomes stored text plus flags, how
 * specifiers are filled in, and how numbers, dates and source paths are written into fixed
 * buffers. Small local helpers wrap the calls that work on a begin and end pointer, so that a case
 * can compare plain strings. Apart from the two clock tests at the end, the expected values are
 * written out by hand, which makes them the exact contract for each format.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common_util/log/configuration.h"
#include "common_util/log/line_text.h"
#include "common_util/log/log_format.h"
#include "common_util/log/logger.h"

namespace kivolog {
namespace base {
namespace {

// Combines the flags into one mask. The casts are needed because | on two uint16_t values yields
// an int.
uint16_t flagsOf(std::initializer_list<FormatFlag> flags) {
  uint16_t value = 0;
  for (FormatFlag f : flags) value = static_cast<uint16_t>(value | static_cast<uint16_t>(f));
  return value;
}

// Configuring the logger already puts the level name and logger id into the stored text, while
// %datetime, %func, %loc and %msg stay for each line. The LevelText and LoggerId flags remain set
// although their specifiers are gone. %vlevel stays in the Verbose text and adds no flag.
TEST(LogFormatTest, FinalFormatsOfTheCoreLoggerPerLevel) {
  Configurations c;
  c.loadDefaults();
  Logger logger("KIVO_CORE");
  logger.configure(c);
  const uint16_t common = flagsOf({FormatFlag::DateTime, FormatFlag::LevelText,
                                   FormatFlag::LoggerId, FormatFlag::Message});
  const uint16_t withFunc =
      static_cast<uint16_t>(common | flagsOf({FormatFlag::Function, FormatFlag::Location}));
  const uint16_t withLoc = static_cast<uint16_t>(common | flagsOf({FormatFlag::Location}));
  const struct {
    Level level;
    const char* format;
    uint16_t flags;
  } cases[] = {
      {Level::Trace, "%datetime TRACE [KIVO_CORE] [%func] [%loc] %msg", withFunc},
      {Level::Debug, "%datetime DEBUG [KIVO_CORE] [%func] [%loc] %msg", withFunc},
      {Level::Fatal, "%datetime FATAL [KIVO_CORE] %msg", common},
      {Level::Error, "%datetime ERROR [KIVO_CORE] [%loc] %msg", withLoc},
      {Level::Warning, "%datetime WARN  [KIVO_CORE] %msg", common},
      {Level::Verbose, "%datetime VER-%vlevel [KIVO_CORE] %msg", common},
      {Level::Info, "%datetime INFO  [KIVO_CORE] %msg", common},
  };
  for (const auto& k : cases) {
    const LogFormat& format = logger.typedConfigurations()->logFormat(k.level);
    EXPECT_EQ(format.format(), k.format) << levelName(k.level);
    EXPECT_EQ(format.flags(), k.flags) << levelName(k.level);
    // None of these formats has a {...} part after %datetime, so this is the default date format.
    EXPECT_EQ(format.dateTimeFormat(), "%Y-%M-%d %H:%m:%s,%g");
  }
}

TEST(LogFormatTest, EscapesAndRepeatedSpecifiers) {
  LogFormat twice(Level::Info, "%msg and %msg");
  EXPECT_TRUE(twice.hasFlag(FormatFlag::Message));
  // Replacement fills one occurrence per call, so a second %msg reaches the output as literal
  // text.
  std::string line = twice.format();
  replaceFirstUnescaped(line, "%msg", "M");
  EXPECT_EQ(line, "M and %msg");

  LogFormat escapedOnly(Level::Info, "%%msg");
  EXPECT_FALSE(escapedOnly.hasFlag(FormatFlag::Message));
  EXPECT_EQ(escapedOnly.format(), "%%msg");

  // Once the flag is set, a later escaped occurrence reads as text.
  LogFormat both(Level::Info, "%msg %%msg");
  EXPECT_EQ(both.format(), "%msg %msg");

  // The braces and their content move out of the format into the date format, leaving a bare
  // %datetime. Without a closing brace, the rest of the string is taken, here "%H".
  LogFormat braces(Level::Info, "%datetime{%H:%m} %msg");
  EXPECT_EQ(braces.dateTimeFormat(), "%H:%m");
  EXPECT_EQ(braces.format(), "%datetime %msg");
  LogFormat open(Level::Info, "%msg %datetime{%H");
  EXPECT_EQ(open.dateTimeFormat(), "%H");
  EXPECT_EQ(open.format(), "%msg %datetime");

  // Level::All stands for no single level, so %level is left in place.
  EXPECT_EQ(LogFormat(Level::All, "%level %msg").format(), "%level %msg");
  // Equality takes in the level as well as the text.
  EXPECT_NE(LogFormat(Level::Info, "%msg"), LogFormat(Level::All, "%msg"));
  EXPECT_EQ(LogFormat(Level::Info, "%msg"), LogFormat(Level::Info, "%msg"));
}

// An escaped match loses one % and the search goes on behind it: "%%x %x" first becomes "%x %x",
// then the second %x is replaced, giving "%x R". With "%%x%%x" both are unescaped and nothing is
// replaced.
TEST(LogFormatTest, ReplaceFirstUnescapedUndoesEscapesOnTheWay) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%x", "R"},         {"a%x%x", "aR%x"},   {"%%x %x", "%x R"},
      {"%%x", "%x"},       {"none", "none"},    {"%%x%%x", "%x%x"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replaceFirstUnescaped(text, "%x", "R");
    EXPECT_EQ(text, c.expected) << c.text;
    // The same cases run on both string types, which must agree. 64 is far above the longest case,
    // so cutting plays no part.
    BoundedText<64> bounded(c.text);
    replaceFirstUnescaped(bounded, "%x", "R");
    EXPECT_STREQ(bounded.c_str(), c.expected) << c.text;
  }
}

// Capacity 8 means seven characters and the terminator. Replacing "c" by "XYZW" would give the
// nine characters "abXYZWdef", so the last two are lost, and the append then finds no room.
TEST(BoundedTextTest, CutsAtItsCapacity) {
  BoundedText<8> text("abcdef");
  text.replace(2, 1, "XYZW", 4);
  EXPECT_STREQ(text.c_str(), "abXYZWd");
  text.append("more");
  EXPECT_STREQ(text.c_str(), "abXYZWd");
  text.erase(0, 2);
  EXPECT_STREQ(text.c_str(), "XYZWd");
  EXPECT_EQ(text.find("Wd", 0), 3u);
}

// The limit passed is the last byte of the buffer, and the returned pointer marks the end of the
// text, so the length needs no terminator.
std::string stripped(const std::string& path) {
  char buffer[110] = {};
  char* end = stripSourcePath(path.c_str(), buffer, buffer + sizeof buffer - 1);
  return std::string(buffer, end);
}

// Of 120 characters the last 100 begin at index 20. Normally three of them give way to "..", which
// leaves 97 + 2 = 99. If one of the first two is already a dot, all 100 are kept without a prefix.
TEST(LineTextTest, SourcePathsAreShortenedFromTheLeft) {
  const std::string p99(99, 'a');
  EXPECT_EQ(stripped(p99), p99);
  const std::string p120 = std::string(20, 'b') + std::string(100, 'c');
  EXPECT_EQ(stripped(p120), ".." + p120.substr(23));
  EXPECT_EQ(stripped(p120).size(), 99u);
  std::string dotFirst = p120;
  dotFirst[20] = '.';
  EXPECT_EQ(stripped(dotFirst), dotFirst.substr(20));
  std::string dotSecond = p120;
  dotSecond[21] = '.';
  EXPECT_EQ(stripped(dotSecond), dotSecond.substr(20));
}

std::string number(uint64_t n, int digits, bool zeros) {
  char buffer[16] = {};
  char* end = appendNumber(n, digits, zeros, buffer, buffer + sizeof buffer - 1);
  return std::string(buffer, end);
}

// Digits are dropped from the left, so 2026 at two digits gives "26". Padding obeys the same
// limit: a width of 12 still yields eight characters.
TEST(LineTextTest, NumbersKeepAtMostEightDigits) {
  EXPECT_EQ(number(0, 8, false), "0");
  EXPECT_EQ(number(7, 8, false), "7");
  EXPECT_EQ(number(123456789, 8, false), "23456789");
  EXPECT_EQ(number(7, 3, true), "007");
  EXPECT_EQ(number(2026, 2, true), "26");
  EXPECT_EQ(number(5, 12, true), "00000005");
}

// std::tm counts years from 1900 and months from 0. The weekday is fixed, not computed, so the day
// names fit only a date that falls on a Saturday.
std::tm timeOf(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_wday = 6;  // 2026-12-26 is a Saturday
  return t;
}

// The buffer starts uninitialised, so the result relies on formatDateTime writing the terminator.
// Of 30 bytes 29 are left for text: three times "December " makes 27, and "De" fills the rest.
std::string dateTime(const char* format, const std::tm& t, uint32_t sub, int width) {
  char buffer[30];
  formatDateTime(format, t, sub, width, buffer, sizeof buffer);
  return buffer;
}

TEST(LineTextTest, DateTimeFormats) {
  const std::tm morning = timeOf(2026, 12, 26, 9, 5, 3);
  const std::tm noon = timeOf(2026, 12, 26, 12, 30, 0);
  EXPECT_EQ(dateTime("%Y-%M-%d %H:%m:%s,%g", timeOf(2026, 12, 26, 6, 32, 23), 123, 3),
            "2026-12-26 06:32:23,123");
  EXPECT_EQ(dateTime("%H:%m:%s,%g", morning, 7, 3), "09:05:03,007");
  // %h is the hour modulo 12, so noon is "00" and not "12".
  EXPECT_EQ(dateTime("%h %F", noon, 0, 3), "00 PM");
  EXPECT_EQ(dateTime("%h %F", morning, 0, 3), "09 AM");
  EXPECT_EQ(dateTime("%y", noon, 0, 3), "26");
  // An unknown specifier vanishes together with its %, but a lone % at the end is kept.
  EXPECT_EQ(dateTime("a%qb", noon, 0, 3), "ab");
  EXPECT_EQ(dateTime("%%", noon, 0, 3), "%");
  EXPECT_EQ(dateTime("x%", noon, 0, 3), "x%");
  EXPECT_EQ(dateTime("%a %A %b %z", noon, 42, 6), "Sat Saturday Dec 000042");
  EXPECT_EQ(dateTime("%B", noon, 0, 3), "December");
  // At most 29 characters.
  EXPECT_EQ(dateTime("%B %B %B %B", noon, 0, 3), "December December December De");
}

TEST(LineTextTest, CalendarArithmeticMatchesTheCLibrary) {
  // The negative values need division that rounds down: -1 is 23:59:59 on the day before the
  // epoch, while truncation would put it on day 0.
  const int64_t samples[] = {0, 86399, 951782400, 1798266743, -1, -86401, 4102444800};
  for (int64_t s : samples) {
    const time_t t = static_cast<time_t>(s);
    std::tm expected{};
    gmtime_r(&t, &expected);
    const std::tm actual = calendarTimeOf(s);
    EXPECT_EQ(actual.tm_year, expected.tm_year) << s;
    EXPECT_EQ(actual.tm_mon, expected.tm_mon) << s;
    EXPECT_EQ(actual.tm_mday, expected.tm_mday) << s;
    EXPECT_EQ(actual.tm_wday, expected.tm_wday) << s;
    EXPECT_EQ(actual.tm_hour, expected.tm_hour) << s;
    EXPECT_EQ(actual.tm_min, expected.tm_min) << s;
    EXPECT_EQ(actual.tm_sec, expected.tm_sec) << s;
  }
}

// The format leaves out seconds and milliseconds, so two readings taken one after the other
// normally give equal text.
TEST(LineTextTest, SignalSafeClockAgreesWithTheOrdinaryOne) {
  const std::string ordinary = currentDateTime("%Y-%M-%d %H:%m", MillisecondsWidth(3));
  char buffer[30];
  currentDateTimeSignalSafe("%Y-%M-%d %H:%m", MillisecondsWidth(3), buffer, sizeof buffer);
  // Equal unless a minute boundary fell between the two readings.
  if (ordinary != buffer) {
    // If the minute changed after the first reading, the buffer holds the newer one, and a third
    // reading has to match it.
    const std::string again = currentDateTime("%Y-%M-%d %H:%m", MillisecondsWidth(3));
    EXPECT_EQ(again, buffer);
  }
}

}  // namespace
}  // namespace base
}  // namespace kivolog
