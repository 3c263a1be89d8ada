/*
 * Follows a log statement from its configuration entries to the text and level the host callback
 * receives. The first tests look at entries, parsed values and the registry; the later ones
 * install a callback, write through KIVO_LOG or a Writer built by hand, and compare what was
 * captured. Loggers and the captured list are shared by the whole process, so a test that changes
 * a callback has to put it back or remove it before it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common_util/log/configuration.h"
#include "common_util/log/kivo_log.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"
#include "common_util/log/tests/log_capture.h"
#include "common_util/log/typed_configurations.h"

namespace kivolog {
namespace {

using base::DispatchAction;
using base::Writer;
using testing_support::ScopedCapture;

// "2026-12-26 06:32:23,123 " at the start of every default line.
const std::regex kDateTimePrefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");
// 10 for the date, a space, 8 for the time, a comma, 3 digits and the closing space make 24.
constexpr std::size_t kDateTimeLength = 24;

// EXPECT_TRUE does not stop the test, so a malformed line still gets here. The length check keeps
// substr from throwing on a line shorter than the prefix.
std::string withoutDateTime(const std::string& line) {
  EXPECT_TRUE(std::regex_search(line, kDateTimePrefix)) << line;
  return line.size() >= kDateTimeLength ? line.substr(kDateTimeLength) : line;
}

TEST(ConfigurationsTest, DefaultsHoldTwentyFourEntriesInStoringOrder) {
  Configurations c;
  c.loadDefaults();
  // Fatal on mismatch, because the loops below index the list up to 23.
  ASSERT_EQ(c.size(), 24u);
  const Level order[] = {Level::All,   Level::Trace,   Level::Debug,   Level::Fatal,
                         Level::Error, Level::Warning, Level::Verbose, Level::Info};
  const ConfigurationType types[] = {ConfigurationType::Enabled,
                                     ConfigurationType::MillisecondsWidth,
                                     ConfigurationType::Format};
  // Entries are grouped by type, with eight levels in each group: the Format entry of Info is at 2
  // * 8 + 7 = 23.
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 8; ++l) {
      const Configuration* entry = c.list()[t * 8 + l];
      EXPECT_EQ(entry->configurationType(), types[t]) << t * 8 + l;
      EXPECT_EQ(entry->level(), order[l]) << t * 8 + l;
    }
  }
  // The raw configuration still holds %level and %logger; they are filled in only when a logger is
  // configured with it.
  EXPECT_EQ(c.get(Level::Info, ConfigurationType::Format)->value(),
            "%datetime %level [%logger] %msg");
  EXPECT_EQ(c.get(Level::Debug, ConfigurationType::Format)->value(),
            "%datetime %level [%logger] [%func] [%loc] %msg");
  EXPECT_EQ(c.get(Level::Verbose, ConfigurationType::Format)->value(),
            "%datetime %level-%vlevel [%logger] %msg");
}

TEST(ConfigurationsTest, AValueForAllReachesEveryLevelAndALaterOneOverridesOneLevel) {
  Configurations c;
  c.set(Level::All, ConfigurationType::Enabled, "true");
  c.set(Level::Debug, ConfigurationType::Enabled, "false");
  // Setting All stores eight entries, one for All and one for each of the seven levels. The later
  // Debug value replaces its entry instead of adding a ninth.
  EXPECT_EQ(c.size(), 8u);
  EXPECT_EQ(c.get(Level::Debug, ConfigurationType::Enabled)->value(), "false");
  EXPECT_EQ(c.get(Level::Info, ConfigurationType::Enabled)->value(), "true");
  std::ostringstream os;
  os << *c.get(Level::Debug, ConfigurationType::Enabled);
  EXPECT_EQ(os.str(), "DEBUG ENABLED = false");
}

// Surrounding space is ignored, but case counts: "true" and "TRUE" are accepted and "True" is not.
// A text that is not recognised, the empty one included, reads as false.
TEST(ConfigurationValuesTest, BoolTexts) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{" TRUE", true}, {"true", true}, {"1", true}, {"True", false},
               {"yes", false},  {"0", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(parseBoolValue(c.text), c.value) << c.text;
}

// For widths 3, 4 and 6 the divisor is 10^(6 - width), so 4 gives 100. The numbers 0 and 7 fall
// back to width 3 silently. Texts that are not whole numbers also end at 3, but are reported on
// stderr first.
TEST(ConfigurationValuesTest, MillisecondsWidthTexts) {
  const struct {
    const char* text;
    int width;
    uint32_t divisor;
    bool reported;
  } cases[] = {{"3", 3, 1000, false}, {" 4 ", 4, 100, false}, {"6", 6, 1, false},
               {"0", 3, 1000, false}, {"7", 3, 1000, false},  {"2", 2, 1000, false},
               {"4a", 3, 1000, true}, {"", 3, 1000, true}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    // Parsing has to happen between the capture calls, since the report is written while the text
    // is parsed.
    const base::MillisecondsWidth width(static_cast<int>(parseUnsignedValue(c.text)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(width.width, c.width) << c.text;
    EXPECT_EQ(width.divisor, c.divisor) << c.text;
    if (c.reported) {
      // The whole report is compared, including the number after LINE, so a change to any part of
      // its wording fails here.
      EXPECT_EQ(err, std::string("ASSERTION FAILURE FROM LOGGING (LINE: 466) [valid] WITH MESSAGE "
                                 "\"Configuration value not a valid integer [") +
                         c.text + "]\"\n");
    } else {
      EXPECT_EQ(err, "") << c.text;
    }
  }
}

TEST(TypedConfigurationsTest, DefaultsGiveEveryLevelItsOwnFormatAndOneWidth) {
  Configurations c;
  c.loadDefaults();
  base::TypedConfigurations typed(&c);
  forEachLevel([&](Level level) {
    EXPECT_TRUE(typed.enabled(level));
    // Each level holds a LogFormat carrying its own level, even where the configured text is the
    // same, because the level name becomes part of the stored format.
    EXPECT_EQ(typed.logFormat(level).level(), level);
    EXPECT_EQ(typed.millisecondsWidth(level), base::MillisecondsWidth(3));
    return false;
  });
  // No logger id was given here, so %logger stays in the text, and All has no single name to put
  // in place of %level.
  EXPECT_EQ(typed.logFormat(Level::All).format(), "%datetime %level [%logger] %msg");
}

TEST(LoggerTest, DisablingOneLevelLeavesTheOthers) {
  Configurations c;
  c.loadDefaults();
  c.set(Level::Debug, ConfigurationType::Enabled, "false");
  Logger logger("TEST");
  logger.configure(c);
  EXPECT_TRUE(logger.isConfigured());
  EXPECT_FALSE(logger.enabled(Level::Debug));
  EXPECT_TRUE(logger.enabled(Level::Info));
  // Level names are padded to five characters, hence the two spaces after INFO.
  EXPECT_EQ(logger.typedConfigurations()->logFormat(Level::Info).format(),
            "%datetime INFO  [TEST] %msg");
}

TEST(RegisteredLoggersTest, RegistrationChecksTheId) {
  base::RegisteredLoggers* registry = base::Storage::instance()->registeredLoggers();
  EXPECT_TRUE(registry->has("KIVO_CORE"));
  EXPECT_FALSE(registry->has("never-registered"));
  // With false as the second argument get only looks up: an unknown id gives null, and the check
  // after it shows that nothing was registered on the way.
  EXPECT_EQ(registry->get("never-registered", false), nullptr);
  EXPECT_FALSE(registry->has("never-registered"));

  testing::internal::CaptureStderr();
  // The space makes the id invalid. Even with registration asked for, the result is null, the
  // reason goes to stderr and the registry stays as it was.
  EXPECT_EQ(registry->get("bad id", true), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ASSERTION FAILURE FROM LOGGING (LINE: 35) [validId] WITH MESSAGE \"Invalid logger "
            "ID [bad id]. Not registering this logger.\"\n");
  EXPECT_FALSE(registry->has("bad id"));

  // On a registry of its own: registering "" in the process's registry would
  // change what later statements on an unnamed logger print.
  base::RegisteredLoggers local(nullptr);
  // The empty id counts as valid and gives a real logger, unlike "bad id".
  Logger* empty = local.get("", true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->id(), "");
  EXPECT_TRUE(Logger::isValidLoggerId("a-Z_0.9"));
}

// One statement per level, from a fixed place, and the line it must give.
TEST(LogLineTest, EachLevelUsesItsDefaultFormatAndValue) {
  // Writer is used directly so that file, line and function are constants. Fatal is written like
  // the other levels and does not end the process, as the loop goes on after it. The Verbose line
  // keeps %vlevel as plain text.
  ScopedCapture capture;
  const struct {
    Level level;
    const char* rest;
  } cases[] = {
      {Level::Trace, "TRACE [KIVO_CORE] [F] [src/x.cc:25] create effect id: 300"},
      {Level::Debug, "DEBUG [KIVO_CORE] [F] [src/x.cc:25] create effect id: 300"},
      {Level::Fatal, "FATAL [KIVO_CORE] create effect id: 300"},
      {Level::Error, "ERROR [KIVO_CORE] [src/x.cc:25] create effect id: 300"},
      {Level::Warning, "WARN  [KIVO_CORE] create effect id: 300"},
      {Level::Verbose, "VER-%vlevel [KIVO_CORE] create effect id: 300"},
      {Level::Info, "INFO  [KIVO_CORE] create effect id: 300"},
  };
  for (const auto& c : cases) {
    // The Writer is a temporary that lives to the end of the statement, after the last <<, so each
    // pass yields one finished line.
    Writer(c.level, "src/x.cc", 25, "F", DispatchAction::NormalLog).construct(1, "KIVO_CORE")
        << "create effect id: " << 300;
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, static_cast<int>(cases[i].level));
    EXPECT_EQ(withoutDateTime(lines[i].text), cases[i].rest);
  }
}

TEST(LogLineTest, TheMacroCarriesFileLineAndFunction) {
  ScopedCapture capture;
  // Must stay directly above the DEBUG statement, as the + 1 names the next source line.
  const int line = __LINE__ + 1;
  KIVO_LOG(DEBUG) << "n=" << 7;
  KIVO_LOG(INFO) << "create handle by " << 112;
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The callback gets the level as a plain int. The literals here and below pin the values the
  // host sees for Debug and Info.
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(withoutDateTime(lines[0].text),
            std::string("DEBUG [KIVO_CORE] [") + __PRETTY_FUNCTION__ + "] [" + __FILE__ + ":" +
                std::to_string(line) + "] n=7");
  EXPECT_EQ(lines[1].level, 128);
  EXPECT_EQ(withoutDateTime(lines[1].text), "INFO  [KIVO_CORE] create handle by 112");
}

TEST(LogLineTest, ValuesAreWrittenOneAfterAnother) {
  ScopedCapture capture;
  enum Colour { Red = 3 };
  // Nothing is put between the values except what the statement itself writes. The unscoped enum
  // prints as its number, and the null C string adds nothing, so the line ends with " s". The cast
  // makes the null pointer a C string.
  KIVO_LOG(FATAL) << "create " << 300 << "x" << std::numeric_limits<uint32_t>::max() << " "
                  << -5 << " " << Red << std::string(" s") << static_cast<const char*>(nullptr);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(withoutDateTime(lines[0].text), "FATAL [KIVO_CORE] create 300x4294967295 -5 3 s");
}

// Specifiers, percent signs and line breaks inside a message are not interpreted once it has been
// put into the line.
TEST(LogLineTest, MessageTextReachesTheHostUnchanged) {
  ScopedCapture capture;
  const std::string message = "100% %msg %loc %datetime %% line1\nline2 %";
  KIVO_LOG(INFO) << message;
  // 1 << 20 is 1048576 characters. Outside a real-time section the message is not cut.
  const std::string huge(1 << 20, 'x');
  KIVO_LOG(ERROR) << huge;
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutDateTime(lines[0].text), "INFO  [KIVO_CORE] " + message);
  EXPECT_THAT(lines[1].text, testing::EndsWith("] " + huge));
  // No newline is added at the end; the host gets the bare line.
  EXPECT_NE(lines[1].text.back(), '\n');
}

TEST(LogLineTest, LinesAreDroppedWhileNoCallbackIsInstalled) {
  ScopedCapture capture;
  // Takes the callback away while the capture is still alive. Lines written meanwhile are not kept
  // for later, so after it is installed again only "kept" arrives.
  testing_support::coreLogger()->setHostCallback(nullptr);
  KIVO_LOG(ERROR) << "dropped";
  KIVO_LOG(INFO) << "dropped";
  testing_support::coreLogger()->setHostCallback(testing_support::captureLine);
  KIVO_LOG(INFO) << "kept";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text, testing::EndsWith("kept"));
}

TEST(LogLineTest, NullFileAndFunctionGiveAWellFormedLine) {
  ScopedCapture capture;
  // A null file or function becomes empty text, which leaves "[]" and "[:0]" in the line.
  Writer(Level::Debug, nullptr, 0, nullptr).construct(1, "KIVO_CORE") << "x";
  // A null logger id is treated as an unregistered logger with an empty name. The statement's own
  // text is lost and a report goes to KIVO_CORE in its place, with the file, line and function of
  // the statement.
  Writer(Level::Debug, "a.cc", 1, "f").construct(1, nullptr) << "ignored";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutDateTime(lines[0].text), "DEBUG [KIVO_CORE] [] [:0] x");
  EXPECT_EQ(withoutDateTime(lines[1].text),
            "DEBUG [KIVO_CORE] [f] [a.cc:1] Logger [] is not registered yet!");
}

TEST(LogLineTest, AStatementOnAnUnknownLoggerReportsItOnce) {
  ScopedCapture capture;
  Writer(Level::Error, "b.cc", 9, "G").construct(1, "NO_SUCH") << "lost";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The report has the Debug level although the statement was an Error.
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(withoutDateTime(lines[0].text),
            "DEBUG [KIVO_CORE] [G] [b.cc:9] Logger [NO_SUCH] is not registered yet!");
}

// Unknown specifiers such as %q and %z pass through, unlike in a date format, where they are
// dropped. %% keeps both signs, and the space before it in the expected text is the padding of
// "INFO ". Only the first %msg is filled in.
TEST(LogLineTest, AFormatWithUnknownSpecifiersIsDeliveredAsText) {
  Configurations c;
  c.loadDefaults();
  c.set(Level::Info, ConfigurationType::Format, "%q %level%% [%logger] %thread %msg %msg %z");
  base::RegisteredLoggers* registry = base::Storage::instance()->registeredLoggers();
  // A logger of its own, so the changed format does not touch KIVO_CORE. ScopedCapture serves only
  // the core logger, which is why the callback and the captured list are handled by hand here.
  Logger* logger = registry->get("FORMAT_TEST", true);
  ASSERT_NE(logger, nullptr);
  logger->configure(c);
  logger->setHostCallback(testing_support::captureLine);
  testing_support::capturedLines().clear();
  Writer(Level::Info, "c.cc", 3, "H").construct(1, "FORMAT_TEST") << "m";
  // The logger stays registered after the test, so its callback has to be removed explicitly.
  logger->setHostCallback(nullptr);
  const auto lines = testing_support::capturedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text,
              testing::MatchesRegex(R"(%q INFO %% \[FORMAT_TEST\] [0-9]+ m %msg %z)"));
  testing_support::capturedLines().clear();
}

// captureLine has released its mutex by the time it returns, so the nested statement could only
// block inside the logger itself.
void loggingCallback(const char* line, int level) {
  testing_support::captureLine(line, level);
  KIVO_LOG(ERROR) << "from inside the callback";
}

TEST(LogLineTest, AStatementInsideTheHostCallbackIsDroppedNotDeadlocked) {
  ScopedCapture capture;
  testing_support::coreLogger()->setHostCallback(loggingCallback);
  KIVO_LOG(INFO) << "outer";
  // The plain callback is put back first, so "after" sets off no nested statement. Its arrival
  // shows that the logger still works once a nested line has been dropped.
  testing_support::coreLogger()->setHostCallback(testing_support::captureLine);
  KIVO_LOG(INFO) << "after";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0].text, testing::EndsWith("outer"));
  EXPECT_THAT(lines[1].text, testing::EndsWith("after"));
}

// Atomic, so that the counts hold even if calls do overlap, which is the very thing being tested.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_count{0};
void countingCallback(const char*, int) {
  // fetch_add returns the value before the addition, so anything but 0 means another call has
  // entered and not yet left.
  if (g_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
  g_count.fetch_add(1);
  g_inside.fetch_sub(1);
}

TEST(LogLineTest, LinesFromManyThreadsReachTheHostOneAtATime) {
  ScopedCapture capture;
  // This callback stores no lines; the capture is there to remove it when the test ends.
  testing_support::coreLogger()->setHostCallback(countingCallback);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) KIVO_LOG(DEBUG) << "thread " << t << " line " << i;
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 200 lines. Each line is delivered on the thread that writes it, so after the
  // joins the count is final.
  EXPECT_EQ(g_count.load(), 800);
  EXPECT_EQ(g_overlaps.load(), 0);
}

}  // namespace
}  // namespace kivolog
