#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Frame(size_t start, double frequency) {
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * (start + i) / 16000.0));
  }
  return x;
}

TEST(OnsetDetectionTest, SilenceScoresZero) {
  OnsetDetection analyser;
  const std::vector<float> silence(512, 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(analyser.computeFrame(silence), 0.0f);
}

// A steady tone is what the phase prediction expects: once two frames of
// history exist its score collapses against the score of its start.
TEST(OnsetDetectionTest, ASteadyToneScoresFarBelowItsStart) {
  OnsetDetection analyser;
  const double frequency = 1000.0;  // a whole number of cycles per hop
  const float start = analyser.computeFrame(Frame(0, frequency));
  analyser.computeFrame(Frame(256, frequency));
  for (size_t hop = 2; hop < 8; ++hop) {
    EXPECT_LT(analyser.computeFrame(Frame(256 * hop, frequency)), 0.01f * start) << hop;
  }
}

TEST(OnsetDetectionTest, HannWindowIsSymmetricAndZeroAtTheEnds) {
  OnsetDetection analyser;
  std::vector<float> ones(512, 1.0f);
  analyser.applyWindow(ones);
  EXPECT_EQ(ones[0], 0.0f);
  EXPECT_NEAR(ones[511], 0.0f, 1e-6f);
  for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(ones[i], ones[511 - i], 1e-6f) << i;
  EXPECT_NEAR(ones[255], 1.0f, 1e-4f);
}

}  // namespace
