/*
 * Checks the per-frame helpers on small arrays with results worked out by hand: rounding a length
 * up to a power of two, pre-emphasis and dither. The last two change the samples in place.
 * Captured logs tell inputs that quietly give 0 from those that also report an error, and the
 * noise is judged by its statistics instead of exact values.
 */
#include "kivo_engine/src/audio/frame_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

TEST(FrameUtilsTest, RoundUpToNearestPowerOfTwo) {
  // Zero and (1 << 30) + 1 both give 0 without a log record; for the latter the next power, 2^31,
  // does not fit in an int.
  const struct {
    int n, expected;
  } cases[] = {{1, 1}, {2, 2}, {3, 4}, {400, 512}, {512, 512}, {513, 1024},
               {1024, 1024}, {0, 0}, {1 << 30, 1 << 30}, {(1 << 30) + 1, 0}};
  for (const auto& c : cases) {
    kivo_test::LogCapture capture;
    EXPECT_EQ(RoundUpToNearestPowerOfTwo(c.n), c.expected) << c.n;
    EXPECT_TRUE(capture.Bodies().empty()) << c.n;
  }
  kivo_test::LogCapture capture;
  EXPECT_EQ(RoundUpToNearestPowerOfTwo(-5), 0);
  const auto records = capture.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].body, "Input number non-positive (-5).\n");
}

TEST(FrameUtilsTest, PreEmphasizeAppliesOnlyCoefficientsInZeroToOne) {
  std::vector<float> x = {1, 1, 1};
  // The first sample has no predecessor and uses itself, so it too becomes 1 - 0.97 = 0.03.
  PreEmphasize(x.data(), 3, 0.97f);
  for (float v : x) EXPECT_NEAR(v, 0.03f, 1e-6f);
  // Runs from the end, so each sample uses its unmodified predecessor.
  std::vector<float> ramp = {1, 2, 4};
  // 4 - 0.5 * 2 = 3, then 2 - 0.5 * 1 = 1.5. Going forwards, the second sample would see the
  // already changed 0.5 and give 1.75.
  PreEmphasize(ramp.data(), 3, 0.5f);
  EXPECT_EQ(ramp, (std::vector<float>{0.5f, 1.5f, 3.0f}));
  for (float coeff : {1.5f, 0.0f, -0.5f}) {
    std::vector<float> y = {1, 2, 3};
    PreEmphasize(y.data(), 3, coeff);
    EXPECT_EQ(y, (std::vector<float>{1, 2, 3})) << coeff;
  }
}

TEST(FrameUtilsTest, DitherAddsUnitScaledGaussianNoiseAndReturnsTheSum) {
  std::vector<float> x = {0.25f, -0.5f, 1.0f};
  // A scale of 0 adds no noise but still returns the sum.
  EXPECT_FLOAT_EQ(Dither(x.data(), 3, 0.0f), 0.75f);
  EXPECT_EQ(x, (std::vector<float>{0.25f, -0.5f, 1.0f}));

  std::srand(7);
  std::vector<float> noise(20000, 0.0f);
  const float sum = Dither(noise.data(), static_cast<int>(noise.size()), 0.5f);
  double total = 0, squares = 0;
  for (float v : noise) {
    total += v;
    squares += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(sum, total, 0.05);
  // Both ends are excluded, so a logarithm of the value stays finite.
  for (int i = 0; i < 1000; ++i) {
    const float u = RandUniform();
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
  const double mean = total / noise.size();
  // With 20000 samples of deviation 0.5 the mean has a standard error of about 0.0035, so 0.02
  // leaves ample room.
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(squares / noise.size() - mean * mean), 0.5, 0.02);
}

}  // namespace
}  // namespace kivo
