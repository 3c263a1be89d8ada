/*
 * Checks the durations that kivo::TimeProfiler prints, once with a clock set by hand and once with
 * the default one. The first test can compare the output exactly because time passes only when
 * fake_now is changed. The second can only match the layout and put loose bounds on the numbers.
 */
#include "kivo_engine/src/common/time_profiler.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

namespace {

// A clock the test moves by hand.
std::clock_t fake_now = 0;
// The profiler takes a plain function pointer, which carries no state, so the time lives in a
// global.
std::clock_t FakeClock() { return fake_now; }

// Clock ticks of `ms` milliseconds.
std::clock_t Ms(long ms) { return static_cast<std::clock_t>(ms * CLOCKS_PER_SEC / 1000); }

TEST(TimeProfilerTest, PrintsTheDurationsBetweenAnchors) {
  // Starting away from 0 shows that differences are printed, not readings.
  fake_now = Ms(1000);
  kivo::TimeProfiler profiler(&FakeClock);
  fake_now += Ms(5);
  profiler.AddAnchor("stft");
  fake_now += Ms(7);
  profiler.AddAnchor("net");
  fake_now += Ms(12345);
  profiler.AddAnchor("postprocessing");
  std::ostringstream out;
  profiler.PrintDurations(out);
  // The label width of 10 is a minimum: the 14 characters of "postprocessing" are kept and push
  // the columns right.
  EXPECT_EQ(out.str(),
            "Time durations:\n"
            "stft       :          5 ms\n"
            "net        :          7 ms\n"
            "postprocessing :      12345 ms\n");
  ASSERT_EQ(profiler.labels().size(), 4u);
  EXPECT_EQ(profiler.labels()[0], "Base anchor");
  EXPECT_EQ(profiler.ticks().size(), profiler.labels().size());

  std::ostringstream alone;
  // The base anchor alone has no predecessor, so only the heading appears.
  kivo::TimeProfiler(&FakeClock).PrintDurations(alone);
  EXPECT_EQ(alone.str(), "Time durations:\n");
}

TEST(TimeProfilerTest, RealClockGoesToStandardOutput) {
  kivo::TimeProfiler profiler;
  // volatile keeps the compiler from removing the loop.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  profiler.AddAnchor("loop");
  profiler.AddAnchor("nothing");
  testing::internal::CaptureStdout();
  profiler.PrintDurations(std::cout);
  const std::string printed = testing::internal::GetCapturedStdout();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(printed, m,
                               std::regex("Time durations:\nloop       : +(\\d+) ms\n"
                                          "nothing    : +(\\d+) ms\n")))
      << printed;
  EXPECT_LT(std::stol(m[1]), 5000);  // loosely: a loop of milliseconds
  EXPECT_LE(std::stol(m[2]), 1);
}

}  // namespace
