/*
 * Checks that NaN, infinities and magnitudes above 65536 become zero while other samples pass
 * unchanged. A table of values goes through the single-sample, copying and in-place functions,
 * then one bad sample is moved around buffers of several lengths, and finally the copy forms are
 * compared bit by bit with the plain one.
 */
#include "common_util/finite_samples.h"

#include "common_util/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <limits>
#include <vector>

namespace kivocore {
namespace {

TEST(FiniteSamplesTest, NonFiniteAndHugeSamplesBecomeSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limit is inclusive: 65536 and -65536 survive, 65537 does not. EXPECT_EQ treats -0 and +0
  // as equal, so the sign of a zero is not checked here.
  const std::vector<float> in = {nan,   -nan,     inf,      -inf,   3.4e38f,  -3.4e38f,
                                 65537, -65537.f, 65536.f,  -65536, 1.0f,     -0.25f,
                                 0.0f,  1e-30f,   32767.0f, std::numeric_limits<float>::denorm_min()};
  const std::vector<float> out = {0, 0, 0, 0, 0, 0, 0, 0, 65536.f, -65536, 1.0f, -0.25f,
                                  0, 1e-30f, 32767.0f, std::numeric_limits<float>::denorm_min()};
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(finiteSample(in[i]), out[i]) << in[i];

  // No expected value is -1, so an element the copy failed to write would show up.
  std::vector<float> copied(in.size(), -1.0f);
  copyFiniteSamples(in, copied);
  EXPECT_EQ(copied, out);
  std::vector<float> inPlace = in;
  EXPECT_TRUE(makeSamplesFinite(inPlace));
  EXPECT_EQ(inPlace, out);
  EXPECT_FALSE(makeSamplesFinite(inPlace));  // nothing left to change
}

// One bad sample anywhere in a buffer is found, whether it falls in the
// vector part of the scan or in its tail.
TEST(FiniteSamplesTest, OneBadSampleAnywhereIsFound) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::infinity(), 65537.0f};
  // The lengths include 16, one less, and multiples with and without a remainder; for n = 33 the
  // bad sample sits at 0, 16 and 32.
  for (size_t n : {1u, 15u, 16u, 33u, 64u}) {
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      for (float value : bad) {
        std::vector<float> x(n, 0.5f);
        x[at] = value;
        EXPECT_TRUE(makeSamplesFinite(x)) << n << " " << at;
        EXPECT_EQ(x[at], 0.0f) << n << " " << at;
        // The count shows that the neighbours of the bad sample were left alone.
        EXPECT_EQ(std::count(x.begin(), x.end(), 0.5f), static_cast<long>(n - 1));
      }
    }
  }
}

// Every copy form the machine runs gives the plain form's bits, -0 and the
// bad samples included, at odd and even lengths and in place.
TEST(FiniteSamplesTest, EveryCopyFormMatchesThePlainOne) {
  std::vector<std::pair<const char*, void (*)(span<const float>, span<float>)>> forms = {
      {"chosen", copyFiniteSamples}};
#if defined(__x86_64__) || defined(__i386__)
  if (cpuFeatures().avx2) forms.push_back({"avx", copyFiniteSamples_AVX});
#endif
  // Near 65536 floats lie 1/128 apart, so 65536.01f is stored as the first value above the limit.
  // 1e-40f is subnormal and would reveal a form that flushes such values to zero.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 65536.0f,
                            65536.01f, -std::numeric_limits<float>::infinity(), 1e-40f};
  // Comparing bits tells -0 from +0, which == does not.
  const auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (size_t n : {1u, 7u, 8u, 9u, 31u, 512u, 1001u}) {
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i) {
      // Specials land at i = 3, 8, 13, 18, 23 and 28, picking entries 3, 2, 1, 0, 5 and 4, so
      // lengths from 29 up contain all six.
      in[i] = i % 5 == 3 ? specials[i % 6] : 0.001f * static_cast<float>(i) - 0.3f;
    }
    std::vector<float> expected(n);
    copyFiniteSamples_Plain(in, expected);
    for (const auto& form : forms) {
      std::vector<float> out(n, 7.0f);
      form.second(in, out);
      std::vector<float> same = in;
      // Source and destination are the same memory here, yet the result must equal that of the
      // plain copy between separate buffers.
      form.second(same, same);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(bits(out[i]), bits(expected[i])) << form.first << " " << n << " " << i;
        ASSERT_EQ(bits(same[i]), bits(expected[i])) << form.first << " in place " << n;
      }
    }
  }
}

}  // namespace
}  // namespace kivocore
