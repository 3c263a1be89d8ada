/*
 * Checks the eight-lane exponential at ordinary values and at its bounds, compares the AVX forms
 * with the scalar ones bit for bit, and checks the softmax over triples for its values, its
 * leftover element and in-place use. The scalar exponential is measured against the C library
 * first, so the bitwise comparison carries that accuracy over to the AVX form.
 */
#include "ferrolin/op/softmax_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

using kivocore::span;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

TEST(SoftmaxKernel, ExponentialValuesAndBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float x[8] = {0.0f, 1.0f, -1.0f, 10.0f, 100.0f, -100.0f, nan, -87.7f};
  float y[8];
  ExpKernel_Scalar(x, y);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_NEAR(y[1], std::exp(1.0f), 2e-7f * std::exp(1.0f));
  EXPECT_NEAR(y[2], std::exp(-1.0f), 2e-7f);
  EXPECT_NEAR(y[3], std::exp(10.0f), 2e-7f * std::exp(10.0f));
  // Above the clamp: the finite value at the bound; NaN takes the bound too.
  EXPECT_TRUE(std::isfinite(y[4]));
  // e^88.376 is about 2.4e38, still below the largest float, about 3.4e38.
  EXPECT_NEAR(y[4], 2.4e38f, 0.1e38f);
  EXPECT_EQ(y[6], y[4]);
  // Where the rounded exponent reaches -127 the result is exactly 0.
  EXPECT_EQ(y[5], 0.0f);
  // -87.7 / ln 2 is about -126.52, which rounds to -127, so the result is 0 although the true
  // value, about 8e-39, is a representable subnormal.
  EXPECT_EQ(y[7], 0.0f);
}

TEST(SoftmaxKernel, AvxFormsMatchTheScalarBitForBit) {
  std::mt19937 rng(13205);
  // Wider than the clamp at both ends, so clamped inputs are compared too.
  std::uniform_real_distribution<float> dist(-120.0f, 120.0f);
  // 67 values make four blocks of 16 and a tail of 3, or 22 triples and one left over. The triple
  // at 63 to 65 straddles the end of the last block, so its members come from both exponentials.
  std::vector<float> x(67);
  for (float& v : x) v = dist(rng);
  x[5] = std::numeric_limits<float>::quiet_NaN();
  for (size_t i = 0; i + 8 <= x.size(); i += 8) {
    float want[8], got[8];
    ExpKernel_Scalar(span<const float>(x.data() + i, 8), want);
    AvxExpKernel(span<const float>(x.data() + i, 8), got);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(SameBits(want[k], got[k])) << i + k;
  }
  std::vector<float> want(x.size()), got(x.size());
  x[5] = 3.0f;
  Softmax3Kernel_Scalar(x, want);
  AvxSoftmax3Kernel(x, got);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(SameBits(want[i], got[i])) << i;
}

TEST(SoftmaxKernel, TriplesAreShiftedByTheirMaximumAndNormalised) {
  for (bool avx : {false, true}) {
    auto kernel = avx ? &AvxSoftmax3Kernel : &Softmax3Kernel_Scalar;
    // Seven values: two triples and one value left over, which keeps its
    // exponential.
    const std::vector<float> x = {1, 2, 3, 1000, 0, -1000, 0.5f};
    std::vector<float> y(x.size());
    kernel(x, y);
    const double s = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
    EXPECT_NEAR(y[0], std::exp(1.0) / s, 1e-7);
    EXPECT_NEAR(y[1], std::exp(2.0) / s, 1e-7);
    EXPECT_NEAR(y[2], std::exp(3.0) / s, 1e-7);
    // Less the maximum, the triple is 0, -1000, -2000, whose exponentials are 1, 0 and 0; e^1000
    // itself would not fit a float.
    EXPECT_EQ(y[3], 1.0f);
    EXPECT_EQ(y[4], 0.0f);
    EXPECT_EQ(y[5], 0.0f);
    EXPECT_NEAR(y[6], std::exp(0.5), 1e-6);
    // In place, over whole blocks of 16 and a tail.
    std::vector<float> z(48);
    // The values cycle through 0, 50, 100, 150 and 200, so many triples hold inputs beyond the
    // exponential's upper bound until their maximum is subtracted.
    for (size_t i = 0; i < z.size(); ++i) z[i] = static_cast<float>(i % 5) * 50.0f;
    kernel(z, z);
    for (size_t t = 0; t < z.size() / 3; ++t) {
      EXPECT_NEAR(z[3 * t] + z[3 * t + 1] + z[3 * t + 2], 1.0f, 1e-6f) << t;
    }
  }
}

}  // namespace
}  // namespace ferrolin
