/*
 * Checks which level the detector reports after a sequence of estimates, and how long a verified
 * level lasts. Feeding goes through Update one value at a time, oldest first, because the level
 * depends on the order of earlier estimates. The later tests first bring a detector to the
 * verified level, then count the repeats needed to clear it.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/clockdrift_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace webrtcimported {
namespace {

using Level = ClockdriftDetector::Level;

struct DriftCase {
  // Needs three entries, as the trace message reads indices 0 to 2. In the case table, d is an
  // entry minus the estimate: 12 before 13 gives -1.
  std::vector<int32_t> history;  // most recent first
  int32_t estimate;
  Level expected;
};

// Feeds the history oldest first, then the estimate.
Level LevelAfter(const DriftCase& c, ClockdriftDetector* detector) {
  for (auto it = c.history.rbegin(); it != c.history.rend(); ++it) detector->Update(*it);
  detector->Update(c.estimate);
  return detector->ClockdriftLevel();
}

TEST(ClockdriftDetectorTest, RecognisesDriftPatterns) {
  const std::vector<DriftCase> cases = {
      {{12, 11, 10}, 13, Level::kVerified},  // d = -1, -2, -3
      {{11, 12, 10}, 13, Level::kVerified},  // d = -2, -1, -3
      {{12, 11, 5}, 13, Level::kProbable},   // d3 = -8
      {{11, 12, 5}, 13, Level::kProbable},   // d = -2, -1, -8
      {{11, 12, 13}, 10, Level::kVerified},  // d = 1, 2, 3
      {{12, 11, 5}, 10, Level::kProbable},   // d = 2, 1, -5
      {{12, 9, 5}, 13, Level::kNone},        // d = -1, -4
      {{20, 40, 60}, 13, Level::kNone},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.history[0] << "," << c.history[1] << "," << c.history[2]
                                      << " then " << c.estimate);
    // A fresh detector per case, since a verified level would otherwise carry over into the next
    // one.
    ClockdriftDetector detector;
    EXPECT_EQ(LevelAfter(c, &detector), c.expected);
  }
}

TEST(ClockdriftDetectorTest, VerifiedLevelLastsUntilTheEstimateIsStable) {
  ClockdriftDetector detector;
  ASSERT_EQ(LevelAfter({{12, 11, 10}, 13, Level::kVerified}, &detector), Level::kVerified);
  // A probable pattern does not lower it, nor does a jump elsewhere.
  detector.Update(12);
  detector.Update(100);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kVerified);
  // The first 100 was a change, so these are repeats 1 to 7500; only repeat 7501 clears the level.
  for (int i = 0; i < 7500; ++i) detector.Update(100);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kVerified);
  detector.Update(100);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kNone);
}

TEST(ClockdriftDetectorTest, AChangedEstimateRestartsTheStabilityCount) {
  ClockdriftDetector detector;
  ASSERT_EQ(LevelAfter({{12, 11, 10}, 13, Level::kVerified}, &detector), Level::kVerified);
  // Were these 7000 repeats still counted after the change to 50, the level would clear during the
  // next loop.
  for (int i = 0; i < 7000; ++i) detector.Update(13);
  detector.Update(50);
  for (int i = 0; i < 7500; ++i) detector.Update(50);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kVerified);
  detector.Update(50);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kNone);
}

TEST(ClockdriftDetectorTest, RepeatedEstimatesDoNotShiftTheHistory) {
  ClockdriftDetector detector;
  // Were repeats stored, 13 would meet 12, 12, 12, giving d = -1, -1, -1 instead of -1, -2, -3.
  for (int32_t d : {10, 11, 12, 12, 12, 12, 12}) detector.Update(d);
  detector.Update(13);
  EXPECT_EQ(detector.ClockdriftLevel(), Level::kVerified);
}

}  // namespace
}  // namespace webrtcimported
