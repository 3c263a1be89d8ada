/*
 * Runs the matrix kernels on random inputs and compares their output, by bits rather than by
 * tolerance, with plain scalar results. For the panel kernels, weights start as N rows of K;
 * FmaLoop computes the expected product straight from them, while Packed reorders the same weights
 * for the kernels. A loop over SIMD levels then repeats the call under each vector level the
 * machine offers. Output buffers start from a marker value, so a skipped or stray write shows up
 * as a mismatch. Further tests cover the threaded driver, rescaling, the row-layout kernels, panel
 * packing and decimal truncation.
 */
#include "ferrolin/op/gemm/gemm_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ferrolin/core/net.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/weight_layout.h"
#include "ferrolin/op/mat_mul.h"
#include "ferrolin/op/tests/float_test_values.h"
#include "ferrolin/op/tests/simd_levels.h"

namespace ferrolin {
namespace {

using ferrolin_test::RandomFloats;
using ferrolin_test::SameBits;
using ferrolin_test::ScopedSimdLevel;
using ferrolin_test::SimdLevel;
using ferrolin_test::SimdName;

// The panel kernels' vector levels on this machine: AVX-512 (when present)
// and AVX/FMA, each run through the same dispatching entry points.
std::vector<SimdLevel> PanelLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel l : ferrolin_test::SimdLevels()) {
    // The baseline level is dropped because it has no panel kernel to run. If nothing else is
    // listed the result is empty, and loops over it do no work.
    if (l != SimdLevel::kBaseline) levels.push_back(l);
  }
  return levels;
}

// c = bias, then c = fmaf(a, w, c) over ascending k, on unpacked W[n][k].
std::vector<float> FmaLoop(const std::vector<float>& a, const std::vector<float>& w,
                           const std::vector<float>& bias, int m, int k, int n, bool relu) {
  std::vector<float> c(static_cast<size_t>(m) * n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      float s = bias[j];
      for (int q = 0; q < k; ++q) s = std::fmaf(a[i * k + q], w[j * k + q], s);
      // The comparison is false for NaN and for -0, so both become +0, which is what the vector
      // maximum gives.
      c[i * n + j] = relu ? (s > 0.0f ? s : 0.0f) : s;
    }
  }
  return c;
}

std::vector<float> Packed(const std::vector<float>& w, int n, int k) {
  std::vector<float> p(w.size());
  // The output has the size of the input: narrow tail panels are stored at their own width,
  // without padding.
  pack_weight_panels_float(p.data(), w.data(), 16, n, k, 1);
  return p;
}

TEST(GemmPanelKernels, BitEqualToAscendingFmaOverShapes) {
  const std::vector<SimdLevel> levels = PanelLevels();
  // K 0 leaves just the bias, and 64 runs well past the 24 steps in which a 6 by 4 AVX-512 tile
  // still prefetches.
  std::vector<int> ks = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 64};
  // The widths reach the different panel mixes: 28 is 16 + 8 + 4, 12 is 8 + 4 with no full panel,
  // and 48 is three full panels.
  for (int n : {4, 8, 12, 16, 20, 24, 28, 32, 48}) {
    // Heights up to 17 leave remainders for the row tiles: with two panels the AVX-512 form takes
    // 12 rows and then 5, with one panel 8, 8 and 1. M 0 must still answer 1.
    for (int m = 0; m <= 17; ++m) {
      for (int k : ks) {
        const auto a = RandomFloats(static_cast<size_t>(m) * k, 1 + m);
        const auto w = RandomFloats(static_cast<size_t>(n) * k, 2 + n);
        const auto bias = RandomFloats(n, 3);
        // The parity of m + k switches the rectifier, so each k is tested both ways as m grows
        // without doubling the runs.
        const bool relu = (m + k) % 2 == 1;
        const auto expected = FmaLoop(a, w, bias, m, k, n, relu);
        const auto pw = Packed(w, n, k);
        std::vector<float> ref(expected.size(), 7.0f);
        ASSERT_EQ(gemm_float_panels_reference(a.data(), ref.data(), pw.data(), bias.data(), 0, relu,
                                              m, k, n, 0, 0, 0),
                  1);
        ASSERT_TRUE(SameBits(ref, expected)) << m << " " << k << " " << n;
        for (SimdLevel level : levels) {
          ScopedSimdLevel scope(level);
          std::vector<float> got(expected.size(), 7.0f);
          ASSERT_EQ(gemm_float_avx_dispatch(a.data(), got.data(), pw.data(), bias.data(), 0, relu,
                                            m, k, n, 0, 0, 0),
                    1);
          ASSERT_TRUE(SameBits(got, expected)) << m << " " << k << " " << n << SimdName(level);
          // A column block written with a wider row stride leaves the rest.
          if (n % 16 != 0 || m == 0) continue;
          // Five spare columns end each row; they must still hold 7 after the call.
          std::vector<float> wide(static_cast<size_t>(m) * (n + 5), 7.0f);
          gemm_float_avx_panels_block(a.data(), wide.data(), n + 5, pw.data(), bias.data(), m, k, n,
                                      relu);
          for (int i = 0; i < m; ++i) {
            ASSERT_EQ(std::memcmp(wide.data() + i * (n + 5), expected.data() + i * n, n * 4), 0)
                << m << " " << k << " " << n << SimdName(level);
            for (int j = n; j < n + 5; ++j) ASSERT_EQ(wide[i * (n + 5) + j], 7.0f);
          }
        }
      }
    }
  }
}

TEST(GemmPanelKernels, LoopOrdersAgreeAndEdgeShapes) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "no AVX+FMA";
  for (SimdLevel level : PanelLevels()) {
    ScopedSimdLevel scope(level);
    SCOPED_TRACE(SimdName(level));
    const int k = 9, n = 16;
    const auto a = RandomFloats(17 * k, 4);
    const auto pw = Packed(RandomFloats(n * k, 5), n, k);
    const auto bias = RandomFloats(n, 6);
    std::vector<float> outer(17 * n), rows(17 * n);
    // M 5 < N takes the panels-outer kernel, M 17 the rows-outer one.
    gemm_float_avx_dispatch(a.data(), outer.data(), pw.data(), bias.data(), 0, 0, 5, k, n, 0, 0, 0);
    gemm_float_avx_dispatch(a.data(), rows.data(), pw.data(), bias.data(), 0, 0, 17, k, n, 0, 0, 0);
    // Only the first five rows exist in both results. In the AVX-512 form they come from a
    // five-row remainder tile in one call and from a full eight-row tile in the other.
    EXPECT_EQ(std::memcmp(outer.data(), rows.data(), 5 * n * 4), 0);

    // N 18 is not a multiple of 4, so the call must answer 0 and leave the 3s in place.
    std::vector<float> c(2 * 18, 3.0f);
    const auto b18 = RandomFloats(18 * 4, 7);
    EXPECT_EQ(gemm_float_avx_dispatch(a.data(), c.data(), b18.data(), b18.data(), 0, 0, 2, 4, 18, 0,
                                      0, 0),
              0);
    for (float v : c) EXPECT_EQ(v, 3.0f);

    // K 0 gives the bias; ReLU makes NaN and -0 +0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> special = {nan, -0.0f, -2.0f, 5.0f};
    for (int relu : {0, 1}) {
      std::vector<float> out(3 * 4, 9.0f);
      // Null inputs are allowed here because with K 0 there is no element of A or B to read.
      gemm_float_avx_dispatch(nullptr, out.data(), nullptr, special.data(), 0, relu, 3, 0, 4, 0, 0,
                              0);
      for (int i = 0; i < 3; ++i) {
        if (relu) {
          EXPECT_EQ(out[i * 4 + 0], 0.0f);
          // -0 compares equal to 0, so only the sign bit can tell them apart.
          EXPECT_FALSE(std::signbit(out[i * 4 + 1]));
          EXPECT_EQ(out[i * 4 + 2], 0.0f);
        } else {
          EXPECT_TRUE(std::isnan(out[i * 4 + 0]));
          EXPECT_TRUE(std::signbit(out[i * 4 + 1]));
        }
        EXPECT_EQ(out[i * 4 + 3], 5.0f);
      }
    }
  }
}

// The pool's tiles of rows and column panels, at 1, 2 and 4 threads, give
// every output the kernel's bits: one row, few rows, rows not a multiple of
// four, 8- and 4-column tails, each product large enough to be split.
TEST(GemmPanelThreads, TilesOnThePoolGiveTheKernelsBits) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "no AVX+FMA";
  const struct {
    int m, k, n;
  } shapes[] = {{1, 2000, 100}, {3, 1024, 100}, {8, 300, 260},
                {37, 17, 260},  {130, 300, 44}, {257, 64, 12}};
  for (const auto& s : shapes) {
    // The smallest product is 37 x 17 x 260 = 163540. Should the threshold rise above that, this
    // fails instead of letting the shape pass without being split.
    ASSERT_GE(static_cast<std::int64_t>(s.m) * s.k * s.n, kParallelGemmWork);
    const auto a = RandomFloats(static_cast<size_t>(s.m) * s.k, 8);
    const auto w = RandomFloats(static_cast<size_t>(s.n) * s.k, 9);
    const auto bias = RandomFloats(s.n, 10);
    const bool relu = s.m % 2 == 1;
    const auto expected = FmaLoop(a, w, bias, s.m, s.k, s.n, relu);
    const auto pw = Packed(w, s.n, s.k);
    for (SimdLevel level : PanelLevels()) {
      ScopedSimdLevel scope(level);
      for (int threads : {1, 2, 4}) {
        Net net;
        net.SetNumThreads(threads);
        std::vector<float> got(expected.size(), 7.0f);
        RunPanelGemm(a.data(), got.data(), pw.data(), bias.data(), relu, s.m, s.k, s.n, &net);
        ASSERT_TRUE(SameBits(got, expected))
            << s.m << "x" << s.k << "x" << s.n << " " << threads << " " << SimdName(level);
      }
    }
  }
}

TEST(GemmRescale, VectorFormsMatchTheFormulaAndStopAtCount) {
  // Five values lie beyond the count of 32 and must come back unchanged.
  const auto base = RandomFloats(37, 8);
  std::vector<float> expected = base;
  // Scaling by a power of two is exact here, so the addition is the only step that rounds.
  for (int i = 0; i < 32; ++i) expected[i] = (base[i] + 0.25f) * 0.125f;
  std::vector<float> sse = base;
  rescale_float_sse(sse.data(), 32, 0.125f, 0.25f);
  EXPECT_TRUE(SameBits(sse, expected));
  if (CpuHasAvxFma()) {
    std::vector<float> avx = base;
    rescale_float_avx(avx.data(), 32, 0.125f, 0.25f);
    EXPECT_TRUE(SameBits(avx, expected));
  }
}

TEST(GemmRowKernels, SseFormsBitEqualToTheirReference) {
  struct Case {
    GemmFn fn;
    int m, k, n;
  };
  const Case cases[] = {
      {&inner_product_n4_sse, 7, 12, 8}, {&inner_product_n4_sse, 1, 4, 4},
      {&inner_product_n3_sse, 5, 8, 3},  {&inner_product_n2_sse, 5, 16, 2},
      {&inner_product_n2_sse, 4, 4, 2},  {&inner_product_n1_sse, 7, 8, 1},
  };
  for (const Case& c : cases) {
    for (int relu : {0, 1}) {
      const auto a = RandomFloats(static_cast<size_t>(c.m) * c.k, 9);
      const auto w = RandomFloats(static_cast<size_t>(c.n) * c.k, 10);
      // At least four floats, so a four-wide load of the bias stays inside the buffer even when N
      // is 1, 2 or 3.
      const auto bias = RandomFloats(static_cast<size_t>(std::max(c.n, 4)), 11);
      // The extra last float is a guard: it is copied into the expected buffer too, so a write
      // past M x N breaks the comparison.
      std::vector<float> got(static_cast<size_t>(c.m) * c.n + 1, 5.0f);
      std::vector<float> want = got;
      EXPECT_EQ(c.fn(a.data(), got.data(), w.data(), bias.data(), 0, relu, c.m, c.k, c.n, 0, 0, 0),
                1);
      inner_product_sse_reference(a.data(), want.data(), w.data(), bias.data(), 0, relu, c.m, c.k,
                                  c.n, 0, 0, 0);
      EXPECT_TRUE(SameBits(got, want)) << c.m << " " << c.k << " " << c.n;
    }
  }
}

TEST(GemmRowKernels, RefusalsAndTheGenericRelu) {
  std::vector<float> a(24, 1.0f), w(24, 1.0f), bias(6, 0.0f), c(24, 4.0f);
  // Three refusals: K 6 is not a multiple of 4, then N 6 does not suit the four-column kernel,
  // then N 4 does not suit the three-column one.
  EXPECT_EQ(inner_product_n4_sse(a.data(), c.data(), w.data(), bias.data(), 0, 0, 2, 6, 4, 0, 0, 0),
            0);
  EXPECT_EQ(inner_product_n4_sse(a.data(), c.data(), w.data(), bias.data(), 0, 0, 2, 4, 6, 0, 0, 0),
            0);
  EXPECT_EQ(inner_product_n3_sse(a.data(), c.data(), w.data(), bias.data(), 0, 0, 2, 4, 4, 0, 0, 0),
            0);
  for (float v : c) EXPECT_EQ(v, 4.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> nan_bias = {nan, -0.0f, -1.0f, 2.0f};
  // With zero inputs the products add nothing, so each output shows what the rectifier does to the
  // bias.
  std::vector<float> zeros(16, 0.0f), out(4);
  inner_product_generic(zeros.data(), out.data(), zeros.data(), nan_bias.data(), 0, 1, 1, 1, 4, 0,
                        0, 0);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 2.0f);
  // K is 4 here, not 1 as above, because the SSE form refuses a K that is not a multiple of 4.
  inner_product_n4_sse(zeros.data(), out.data(), zeros.data(), nan_bias.data(), 0, 1, 1, 4, 4, 0, 0,
                       0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FALSE(std::signbit(out[1]));
}

TEST(WeightLayout, PanelsOfSixteenEightAndFour) {
  for (int n : {28, 12}) {
    const int k = 3;
    std::vector<float> w(static_cast<size_t>(n) * k);
    // Each weight equals its own index, so any misplaced element is noticed.
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
    std::vector<float> p(w.size());
    pack_weight_panels_float(p.data(), w.data(), 16, n, k, 1);
    size_t at = 0;
    int first = 0;
    for (int width : {16, 8, 4}) {
      // For N 12 the 16-wide panel is skipped, then 8 and 4 use up the rows.
      if (n - first < width) continue;
      for (int q = 0; q < k; ++q) {
        // Within a panel k is the outer index: with K 3 the packed data begins 0, 3, 6, the first
        // weight of successive rows.
        for (int r = first; r < first + width; ++r) ASSERT_EQ(p[at++], w[r * k + q]) << n;
      }
      first += width;
    }
    EXPECT_EQ(at, w.size());
  }
}

TEST(WeightLayout, TruncatesToSevenDecimals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in, out;
  };
  // Digits are cut, not rounded: 0.123456789 gives 0.1234567, where rounding would give 0.1234568.
  const Case cases[] = {{0.123456789f, 0.1234567f},
                        {-0.987654321f, -0.9876543f},
                        {0.99999994f, 0.9999999f},
                        {-5e-8f, 0.0f},
                        {1.0f, 1.0f},
                        {-1.5f, -1.5f}};
  for (const Case& c : cases) {
    float v = c.in;
    truncate_to_7_decimals(&v, 1);
    EXPECT_EQ(v, c.out) << c.in;
    // The -5e-8 case must end as +0, which the equality above cannot see.
    EXPECT_FALSE(std::signbit(v) && c.out == 0.0f);
  }
  float v = nan;
  truncate_to_7_decimals(&v, 1);
  EXPECT_TRUE(std::isnan(v));
}

}  // namespace
}  // namespace ferrolin
