/*
 * Pins the version text, the version comparison and the name check to fixed tables of inputs and
 * answers.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_library_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

TEST(OstrelLibraryInfoTest, VersionTextAndItsLogLine) {
  // The capture has to exist before the call that logs, or the line would not be recorded.
  kivotest::PrintLogCapture log;
  EXPECT_EQ(ostrel_get_library_version(), "9.0.0.0");
  ostrel_log_library_version();
  // ASSERT stops the test here, because the next lines index the first entry.
  ASSERT_EQ(kivotest::PrintLogCapture::Lines().size(), 1u);
  EXPECT_EQ(kivotest::PrintLogCapture::Lines()[0].level, 4);
  EXPECT_EQ(kivotest::PrintLogCapture::Lines()[0].text, "Ostrel library version: 9.0.0.0");
}

TEST(OstrelLibraryInfoTest, VersionCheck) {
  const struct {
    int32_t a, b, c;
    bool newer;
  } cases[] = {
      {8, 1, 0, true}, {9, 0, 0, false}, {10, 0, 0, true}, {9, 0, 1, true}, {0, 0, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ostrel_check_version(c.a, c.b, c.c), c.newer) << c.a << "." << c.b << "." << c.c;
  }
}

TEST(OstrelLibraryInfoTest, AecOrLoudnessNameInAnyCase) {
  for (const char* name : {"aec", "AEC", "Audio_Loudness", "audio_loudness"}) {
    EXPECT_TRUE(isAecOrLoudnessName(name)) << name;
  }
  // Trailing blanks and partial names fail, as the whole name must match after lowering its case.
  for (const char* name : {"", "aec ", "loudness", "agc"})
    EXPECT_FALSE(isAecOrLoudnessName(name)) << name;
}

}  // namespace
