/*
 * Checks half-to-float conversion against known encodings, against the processor's F16C
 * instruction for all 65536 inputs, and through the array form with unequal lengths. Raw bits are
 * compared where == would not do, as for -0 and NaN. The exhaustive check is skipped where F16C is
 * absent.
 */
#include "ferrolin/op/half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ferrolin {
namespace {

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

#if defined(__x86_64__) || defined(__i386__)
bool HasF16c() { return __builtin_cpu_supports("f16c"); }

// The target attribute enables F16C for this function alone, so call it only after HasF16c returns
// true.
__attribute__((target("f16c"))) float ProcessorHalfToFloat(std::uint16_t h) {
  return _cvtsh_ss(h);
}
#else
// Elsewhere the processor's own conversion is not checked against.
bool HasF16c() { return false; }
float ProcessorHalfToFloat(std::uint16_t) { return 0.0f; }
#endif

TEST(HalfConversion, KnownValues) {
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
  // The smallest subnormal: 1/1024 of 2^-14, which is 2^-24.
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x7C00), INFINITY);
  EXPECT_EQ(HalfToFloat(0xFC00), -INFINITY);
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
  EXPECT_EQ(Bits(HalfToFloat(0x8000)), 0x80000000u);
}

TEST(HalfConversion, EveryInputMatchesTheProcessor) {
  if (!HasF16c()) GTEST_SKIP() << "no F16C";
  // A 16-bit counter would wrap to 0 and never reach 65536.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const auto half = static_cast<std::uint16_t>(h);
    // Quiet NaNs stay quiet in both; signalling NaN payloads are compared
    // with the quiet bit the processor sets.
    std::uint32_t ours = Bits(HalfToFloat(half));
    const std::uint32_t theirs = Bits(ProcessorHalfToFloat(half));
    // For 0x7C01 the processor gives 0x7FC02000: the payload moves up 13 bits and the quiet bit is
    // set.
    if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0) ours |= 0x00400000u;
    ASSERT_EQ(ours, theirs) << std::hex << h;
  }
}

TEST(HalfConversion, ArrayConvertsTheShorterLength) {
  const std::vector<std::uint16_t> src = {0x3C00, 0x4000, 0x4200};
  std::vector<float> dst(2, -1.0f);
  HalfToFloatArray(src, dst);
  EXPECT_EQ(dst, (std::vector<float>{1.0f, 2.0f}));
}

}  // namespace
}  // namespace ferrolin
