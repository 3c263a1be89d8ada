// The recurrent layers' kernels: the AVX product against a plain model of
// its reduction order, the plain product against a double loop, and the
// activations against the C library.
#include "ferrolin/op/recurrent_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

using Lanes = std::array<float, 8>;

// _mm256_hadd_ps: pairwise sums within each four-lane half.
Lanes Hadd(const Lanes& x, const Lanes& y) {
  // Sums from y land in lanes 2, 3, 6 and 7, not in the upper half; the two halves never mix.
  return {x[0] + x[1], x[2] + x[3], y[0] + y[1], y[2] + y[3],
          x[4] + x[5], x[6] + x[7], y[4] + y[5], y[6] + y[7]};
}

Lanes Products(const float* a, const float* b) {
  Lanes p;
  for (int l = 0; l < 8; ++l) p[l] = a[l] * b[l];
  return p;
}

// One output of the AVX product, lane by lane in scalar code.
float ModelDot(const float* a, const float* b, std::uint32_t k) {
  // k = 37 gives two blocks of 16, no half block and a tail of 5; k = 24 gives one block, one half
  // block and no tail.
  const std::uint32_t blocks = k / 16, half = (k - 16 * blocks) / 8;
  Lanes acc{};
  // Blocks are taken from last to first. Float addition is not associative, so another order could
  // change the last bits and break the bitwise comparison.
  for (std::uint32_t q = blocks; q-- > 0;) {
    // The inner step turns 16 products into 8 pair sums; the outer one folds the accumulator's 8
    // lanes into 4 and places them beside 4 sums from the new block.
    acc = Hadd(acc, Hadd(Products(a + 16 * q, b + 16 * q), Products(a + 16 * q + 8, b + 16 * q + 8)));
  }
  if (half != 0) acc = Hadd(acc, Products(a + 16 * blocks, b + 16 * blocks));
  // After two folds with itself, every lane of a half holds that half's total, so lanes 0 and 4
  // together give the whole sum.
  acc = Hadd(acc, acc);
  acc = Hadd(acc, acc);
  // Adding to 0.0f turns a sum of -0 into +0.
  float s = 0.0f + (acc[0] + acc[4]);
  for (std::uint32_t q = 16 * blocks + 8 * half; q < k; ++q) s = s + a[q] * b[q];
  return s;
}

std::vector<float> Random(size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

TEST(RecurrentKernels, ProductsFollowTheirReductionOrders) {
  const std::uint32_t m = 3, n = 5;
  // The lengths reach each path: 0 leaves the output as it was, 1 and 7 are tail only, 8 is a half
  // block only, 20 and 37 are blocks with a tail, 24 is a block with a half block, and 64 is whole
  // blocks.
  for (std::uint32_t k : {0u, 1u, 7u, 8u, 20u, 24u, 37u, 64u}) {
    const std::vector<float> a = Random(m * k, k + 1), b = Random(n * k, k + 2);
    // Both products add to what the output already holds, so it starts from random values and not
    // zeros.
    const std::vector<float> c0 = Random(m * n, k + 3);
    std::vector<float> plain = c0;
    GemmNTPlain(m, n, k, a.data(), b.data(), plain.data());
    for (std::uint32_t i = 0; i < m; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        double s = 0;
        for (std::uint32_t q = 0; q < k; ++q) s += double(a[i * k + q]) * b[j * k + q];
        EXPECT_NEAR(plain[i * n + j], s + c0[i * n + j], 1e-5) << "k " << k;
      }
    }
    if (!CpuHasAvxFma()) continue;
    std::vector<float> avx = c0;
    AvxMatMulAccumulate(m, n, k, a.data(), b.data(), avx.data());
    for (std::uint32_t i = 0; i < m; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        // The old output is added once, to the finished dot product; seeding the accumulator with
        // it would round differently.
        const float want = c0[i * n + j] + ModelDot(a.data() + i * k, b.data() + j * k, k);
        EXPECT_EQ(std::memcmp(&avx[i * n + j], &want, 4), 0)
            << "k " << k << ": " << avx[i * n + j] << " vs " << want;
      }
    }
  }
}

// Distance in units in the last place between two finite floats.
std::int64_t Ulps(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // Float bits are sign and magnitude, so negative values are remapped to run downwards from 0. -0
  // becomes 0 and the smallest negative subnormal -1, which puts it 2 steps from the smallest
  // positive one.
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  // Widened first, since values of opposite sign can differ by more than 32 bits hold.
  return std::llabs(static_cast<std::int64_t>(ia) - ib);
}

TEST(RecurrentKernels, ActivationsAgreeWithTheMathLibrary) {
  std::vector<float> x;
  // 801 points from -20 to 20, far enough to reach the flat ends of the curves.
  for (int i = -400; i <= 400; ++i) x.push_back(0.05f * static_cast<float>(i));
  std::vector<float> s = x, t = x, r = x, hs = x;
  SigmoidInPlace(s.data(), static_cast<std::uint32_t>(s.size()));
  TanhInPlace(t.data(), static_cast<std::uint32_t>(t.size()));
  ReluInPlace(r.data(), static_cast<std::uint32_t>(r.size()));
  HardSigmoidInPlace(hs.data(), static_cast<std::uint32_t>(hs.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    const float want_s = static_cast<float>(1.0 / (1.0 + std::exp(-double(x[i]))));
    EXPECT_LE(Ulps(s[i], want_s), 2) << x[i];
    // Through the logistic, tanh near 0 loses relative precision; measure
    // the error against the function's scale there.
    EXPECT_NEAR(t[i], std::tanh(x[i]), 2.5e-7f) << x[i];
    EXPECT_EQ(r[i], x[i] > 0 ? x[i] : 0.0f);
    // The line (2x + 5) / 10 meets 0 at x = -2.5 and 1 at x = 2.5, so 3 and -3 below lie on the
    // clamped parts.
    EXPECT_FLOAT_EQ(hs[i], std::fmin(std::fmax((2 * x[i] + 5) / 10, 0.0f), 1.0f));
  }
  EXPECT_EQ(HardSigmoid(3), 1.0f);
  EXPECT_EQ(HardSigmoid(-3), 0.0f);
  float odd[] = {-0.0f, std::nanf("")};
  ReluInPlace(odd, 2);
  // Checked by sign bit, because -0 == 0 would pass an equality test.
  EXPECT_FALSE(std::signbit(odd[0]));
  EXPECT_EQ(odd[1], 0.0f);
  std::vector<float> a = {1, 2, 3}, b = {4, 5, 6}, c = {1, 1, 2}, d(3);
  VecMul(d.data(), a.data(), b.data(), 3);
  EXPECT_EQ(d, (std::vector<float>{4, 10, 18}));
  // The first argument accumulates the product of the other two: 3 + 6 * 2 = 15.
  VecMulAdd(a.data(), b.data(), c.data(), 3);
  EXPECT_EQ(a, (std::vector<float>{5, 7, 15}));
  // Both work in place on a: 15 - 6 = 9, then 9 + 2 = 11.
  VecSub(a.data(), b.data(), 3);
  VecAdd(a.data(), c.data(), 3);
  EXPECT_EQ(a, (std::vector<float>{2, 3, 11}));
}

}  // namespace
}  // namespace ferrolin
