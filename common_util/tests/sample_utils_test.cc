/*
 * Checks the pointer-based sample helpers and the power-of-two functions on small inputs whose
 * results can be worked out by hand.
 */
#include "common_util/sample_utils.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SampleUtils, PowersOfTwo) {
  struct Case {
    uint32_t in, next;
  };
  // A power of two maps to itself and other values go up, as 5 to 8. Zero stays 0, and 0x80000000
  // is the largest power that 32 bits hold.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{1024, 1024},
                        Case{1025, 2048}, Case{0x80000000u, 0x80000000u}}) {
    EXPECT_EQ(nextPowerOfTwo(c.in), c.next) << c.in;
  }
  // Zero counts as a power of two here, while negative values such as -8 do not.
  EXPECT_TRUE(isPowerOfTwo(0));
  EXPECT_TRUE(isPowerOfTwo(64));
  EXPECT_FALSE(isPowerOfTwo(12));
  EXPECT_FALSE(isPowerOfTwo(-8));
}

TEST(SampleUtils, InterleaveRoundTrip) {
  std::vector<float> left{1, 2, 3}, right{-1, -2, -3};
  const void* planar[] = {left.data(), right.data()};
  std::vector<float> mixed(6);
  EXPECT_EQ(interleaveInt32(planar, mixed.data(), 3, 2), 3);
  EXPECT_EQ(mixed, (std::vector<float>{1, -1, 2, -2, 3, -3}));
  std::vector<float> l2(3), r2(3);
  void* out[] = {l2.data(), r2.data()};
  EXPECT_EQ(deinterleaveInt32(mixed.data(), out, 3, 2), 3);
  EXPECT_EQ(l2, left);
  EXPECT_EQ(r2, right);
}

TEST(SampleUtils, Int16ScaleIsAsymmetricAndInvertible) {
  std::vector<float> x{1.0f, -1.0f, 0.5f, 0.0f, -0.25f};
  std::vector<float> y(x.size());
  convertFloatToInt16Scale(x.data(), static_cast<int>(x.size()), y.data());
  // Positive samples scale by 32767 and the others by 32768, so 0.5 becomes 16383.5 and -0.25
  // becomes -8192.
  EXPECT_EQ(y, (std::vector<float>{32767.0f, -32768.0f, 16383.5f, 0.0f, -8192.0f}));
  convertInt16ScaleToFloat(y.data(), static_cast<int>(y.size()), y.data());  // in place
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-7f);
}
