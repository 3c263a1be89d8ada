// The block reductions against plain left-to-right loops: sums within float
// rounding, largest magnitudes and their first index exactly, for lengths
// around the vector widths.
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace webrtcimported {
namespace {

TEST(BlockMathTest, AgreesWithPlainLoops) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.f, 1000.f);
  for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 64, 65, 768}) {
    std::vector<float> a(n), b(n);
    for (float& v : a) v = noise(rng);
    for (float& v : b) v = noise(rng);
    double sum = 0.0, dot = 0.0, squares = 0.0, magnitudes = 0.0, magnitude_of_products = 0.0;
    float largest = 0.f;
    size_t first = n;
    for (size_t k = 0; k < n; ++k) {
      sum += a[k];
      dot += static_cast<double>(a[k]) * b[k];
      magnitude_of_products += std::fabs(static_cast<double>(a[k]) * b[k]);
      squares += static_cast<double>(a[k]) * a[k];
      magnitudes += std::fabs(a[k]);
      if (std::fabs(a[k]) > largest) {
        largest = std::fabs(a[k]);
        first = k;
      }
    }
    EXPECT_NEAR(block_math::Sum(a), sum, 1e-5 * magnitudes + 1e-3) << n;
    EXPECT_NEAR(block_math::Dot(a, b), dot, 1e-5 * magnitude_of_products + 1e-3) << n;
    EXPECT_NEAR(block_math::SumOfSquares(a), squares, 1e-5 * squares) << n;
    EXPECT_NEAR(block_math::SumOfMagnitudes(a), magnitudes, 1e-5 * magnitudes) << n;
    EXPECT_EQ(block_math::MaxAbs(a), largest) << n;
    EXPECT_EQ(block_math::FirstWithMagnitude(a, largest), n == 0 ? 0 : first) << n;
  }
  // Equal magnitudes of either sign: the first of them, in a vector or the
  // tail; a magnitude nowhere gives the length.
  std::vector<float> ties(21, 0.25f);
  ties[6] = -3.f;
  ties[13] = 3.f;
  ties[20] = -3.f;
  EXPECT_EQ(block_math::MaxAbs(ties), 3.f);
  EXPECT_EQ(block_math::FirstWithMagnitude(ties, 3.f), 6u);
  ties[6] = 0.f;
  EXPECT_EQ(block_math::FirstWithMagnitude(ties, 3.f), 13u);
  ties[13] = 0.f;
  EXPECT_EQ(block_math::FirstWithMagnitude(ties, 3.f), 20u);
  EXPECT_EQ(block_math::FirstWithMagnitude(ties, 5.f), ties.size());
}

}  // namespace
}  // namespace webrtcimported
