/*
 * Holds the block forms of the affine kernel to the scalar form bit for bit, over random values
 * with a NaN and negative zeros planted, then pins what the rectifier makes of such inputs. The
 * scalar result is the reference in the first test; in the second, every form faces the same fixed
 * answer. The CPU probe decides whether the AVX form takes part.
 */
#include "ferrolin/op/affine_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

std::vector<AffineKernelFn> BlockKernels() {
  std::vector<AffineKernelFn> kernels = {&AffineKernel_SSE2};
  if (CpuHasAvxFma()) kernels.push_back(&AvxAffineKernel);
  return kernels;
}

// Compares representations: NaNs with equal bits match and -0 differs from +0, where == says the
// opposite of both.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

TEST(AffineKernel, VectorFormsMatchTheScalarBitForBit) {
  std::mt19937 rng(13205);
  std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
  std::vector<float> a(64), b(64);
  for (float& v : a) v = dist(rng);
  for (float& v : b) v = dist(rng);
  a[3] = std::numeric_limits<float>::quiet_NaN();
  a[5] = -0.0f;
  b[5] = -0.0f;
  const struct { bool relu; float s1, s2, s3, s4; } cases[] = {
      {false, 0.125f, 0.0625f, 32.0f, 1.0f},
      {true, 0.3f, 1.7f, 0.9f, 1.0f},
      {true, 1.0f, 1.0f, 1.0f, 0.5f},
      {false, 3.0f, -2.0f, 1e-3f, 7.0f},
  };
  for (const auto& c : cases) {
    std::vector<float> want(64);
    AffineKernel_Scalar(a, b, want, c.relu, c.s1, c.s2, c.s3, c.s4);
    for (AffineKernelFn kernel : BlockKernels()) {
      // The 7s make an element that the kernel leaves unwritten show up as a mismatch.
      std::vector<float> got(64, 7.0f);
      kernel(a, b, got, c.relu, c.s1, c.s2, c.s3, c.s4);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(SameBits(got[i], want[i])) << i << ": " << got[i] << " vs " << want[i];
      }
    }
  }
}

TEST(AffineKernel, ReluMakesNaNAndNegativeZeroPositiveZero) {
  std::vector<float> a(16, -0.0f), b(16, -0.0f), y(16);
  a[0] = std::nanf("");
  a[1] = -5.0f;
  for (AffineKernelFn kernel : BlockKernels()) {
    kernel(a, b, y, true, 1.0f, 1.0f, 1.0f, 1.0f);
    for (float v : y) EXPECT_TRUE(SameBits(v, 0.0f));
  }
  AffineKernel_Scalar(a, b, y, true, 1.0f, 1.0f, 1.0f, 1.0f);
  for (float v : y) EXPECT_TRUE(SameBits(v, 0.0f));
}

}  // namespace
}  // namespace ferrolin
