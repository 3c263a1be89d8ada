/*
 * Checks the matrix products, their integer rescaling and the splitting of a convolution product
 * over threads. Float products are compared with a double-precision loop and, across builds, with
 * each other; integer ones with small results worked by hand. The threading test passes a kernel
 * that only counts its calls and rows, so it sees how the work is divided and not what is
 * computed.
 */
#include "ferrolin/op/mat_mul.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "ferrolin/core/net.h"
#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

std::vector<float> Random(size_t n, std::mt19937* rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(*rng);
  return v;
}

TEST(MatMulProducts, FloatProductBiasAndRectifier) {
  std::mt19937 rng(54);
  // 27 columns split as 16 + 8 + 3 single ones, so one shape reaches all three widths.
  const int m = 5, n = 27, k = 19;  // n covers the 16-, 8- and 1-column parts
  const auto w = Random(static_cast<size_t>(n) * k, &rng);
  const auto x = Random(static_cast<size_t>(m) * k, &rng);
  const auto bias = Random(n, &rng);
  std::vector<float> plain(static_cast<size_t>(m) * n), full(plain.size());
  ASSERT_EQ(MatMulEigen(w.data(), nullptr, x.data(), plain.data(), m, n, k, 0, 0), kOk);
  for (int r = 0; r < m; ++r) {
    for (int j = 0; j < n; ++j) {
      double s = 0;
      // Both operands are stored with k values per row, so output (r, j) is row r of x times row j
      // of w: the product is x times w transposed.
      for (int i = 0; i < k; ++i) s += static_cast<double>(x[r * k + i]) * w[j * k + i];
      EXPECT_NEAR(plain[r * n + j], s, 1e-5);
    }
  }
  // The last two arguments switch on the bias and the rectifier; a null bias goes with a 0 in the
  // first of them.
  ASSERT_EQ(MatMulEigen(w.data(), bias.data(), x.data(), full.data(), m, n, k, 1, 1), kOk);
  std::vector<float> relu_only(plain.size());
  ASSERT_EQ(MatMulEigen(w.data(), nullptr, x.data(), relu_only.data(), m, n, k, 0, 1), kOk);
  for (size_t i = 0; i < plain.size(); ++i) {
    // There is one bias per output column, and i % n recovers the column from the flat index.
    const float b = bias[i % n];
    // Exact equality holds only if the bias is added to the finished, rounded sum and the
    // rectifier comes last; starting the sum from the bias could round differently.
    EXPECT_EQ(full[i], std::max(plain[i] + b, 0.0f)) << i;
    EXPECT_EQ(relu_only[i], std::max(plain[i], 0.0f)) << i;
  }
}

// The AVX/FMA build of the float product against the baseline build (the
// switch off), odd and even shapes: within float rounding of the sums.
TEST(MatMulProducts, AvxBuildMatchesTheBaselineBuild) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "no AVX+FMA";
  std::mt19937 rng(8);
  const struct { int m, n, k; } shapes[] = {{1, 7, 5}, {4, 16, 32}, {9, 33, 65}, {64, 100, 257}};
  for (const auto& s : shapes) {
    const auto w = Random(static_cast<size_t>(s.n) * s.k, &rng);
    const auto x = Random(static_cast<size_t>(s.m) * s.k, &rng);
    std::vector<float> avx(static_cast<size_t>(s.m) * s.n), plain(avx.size());
    ASSERT_EQ(MatMulEigen(w.data(), nullptr, x.data(), avx.data(), s.m, s.n, s.k, 0, 0), kOk);
    SetAvxFmaDisabledForTesting(true);
    const Status status = MatMulEigen(w.data(), nullptr, x.data(), plain.data(), s.m, s.n, s.k, 0, 0);
    SetAvxFmaDisabledForTesting(false);
    // Checked only after the switch is restored: a failing ASSERT returns at once and would leave
    // AVX off for later tests.
    ASSERT_EQ(status, kOk);
    for (size_t i = 0; i < avx.size(); ++i) {
      // The bound grows with the number of terms: 2e-6 for k = 5, about 1e-4 for k = 257.
      ASSERT_NEAR(avx[i], plain[i], 4e-7f * s.k) << s.m << "x" << s.n << "x" << s.k << " at " << i;
    }
  }
}

TEST(MatMulProducts, Requantisation) {
  // The result is s * 2^e with halves rounded up: 3 * 2^-1 = 1.5 gives 2 and -1.5 gives -1. Shifts
  // stop at 31 either way, so 1 with e = 40 gives 2^31, and 2^40 with e = -60 gives 2^9.
  const struct { std::int64_t s; int e; std::int64_t expected; } cases[] = {
      {5, 0, 5}, {3, -1, 2}, {-3, -1, -1}, {3, 2, 12}, {1, 40, std::int64_t{1} << 31},
      {1LL << 40, -60, 1LL << 9},
  };
  for (const auto& c : cases) EXPECT_EQ(Requantize(c.s, c.e), c.expected) << c.s << " " << c.e;
  EXPECT_EQ(ClampInt8(200), 127);
  EXPECT_EQ(ClampInt8(-200), -128);
  // The 16-bit clamp is symmetric at 2047, far inside the type's range, unlike the 8-bit one.
  EXPECT_EQ(ClampInt16(-2048), -2047);
  EXPECT_EQ(ClampInt16(5000), 2047);
}

TEST(MatMulProducts, IntegerProducts) {
  // Y = X * W^T with X = [[1, 2], [-3, 1]], W = [[2, 1], [1, -1], [0, 0]].
  const std::int8_t x8[] = {1, 2, -3, 1};
  const std::int8_t w8[] = {2, 1, 1, -1, 0, 0};
  const std::int32_t bias[] = {1, 0, 0};
  std::int8_t y8[6];
  // X * W^T is [4, -1, 0; -5, -4, 0]. The bias adds 1 to the first column and the final 1 doubles
  // the result: (4 + 1) * 2 = 10 and (-5 + 1) * 2 = -8.
  ASSERT_EQ(MatMulEigenInt8(w8, bias, x8, y8, 2, 3, 2, 1, 0, 1), kOk);
  EXPECT_EQ(std::vector<std::int8_t>(y8, y8 + 6), (std::vector<std::int8_t>{10, -2, 0, -8, -8, 0}));
  const std::int16_t x16[] = {1, 2, -3, 1};
  const std::int16_t w16[] = {2, 1, 1, -1, 0, 0};
  std::int16_t y16[6];
  // Rectified and not scaled: 4 + 1 = 5 stays, and the negative entries become 0.
  ASSERT_EQ(MatMulInt16(w16, bias, x16, y16, 2, 3, 2, 1, 1, 0), kOk);
  EXPECT_EQ(std::vector<std::int16_t>(y16, y16 + 6), (std::vector<std::int16_t>{5, 0, 0, 0, 0, 0}));
}

TEST(MatMulProducts, RunConvGemmThreshold) {
  Net net;
  net.SetNumThreads(2);
  // Atomic because the kernel may run on several threads at once.
  std::atomic<int> calls{0};
  std::atomic<int> rows{0};
  GemmKernel kernel = [&](const float*, float*, const float*, const float*, std::int32_t,
                          std::int32_t, std::int32_t r, std::int32_t, std::int32_t, std::int32_t,
                          std::int32_t, std::int32_t) {
    ++calls;
    rows += r;
  };
  std::vector<float> a(131072), c(131072);
  RunConvGemm(kernel, a.data(), c.data(), nullptr, nullptr, 0, 0, 131071, 1, 1, 0, 0, 0, &net);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(rows.load(), 131071);
  calls = 0;
  rows = 0;
  // 128 * 32 * 32 is 131072, one more than the 131071 * 1 * 1 above, and that is enough to split
  // the work. The row total shows that the parts add up to the whole.
  RunConvGemm(kernel, a.data(), c.data(), nullptr, nullptr, 0, 0, 128, 32, 32, 0, 0, 0, &net);
  EXPECT_GT(calls.load(), 1);
  EXPECT_EQ(rows.load(), 128);
}

}  // namespace
}  // namespace ferrolin
