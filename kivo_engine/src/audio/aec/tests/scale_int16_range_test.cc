/*
 * Checks that scaling to the int16 range multiplies positive samples by 32767 and the others by
 * 32768, and that scaling back undoes it, in place or into another buffer.
 */
#include "kivo_engine/src/audio/aec/scale_int16_range.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo {
namespace {

TEST(ScaleInt16Range, PositiveAndNonPositiveSamplesUseTheirOwnFactor) {
  struct Case {
    float in, to;
  };
  const Case cases[] = {
      {1.f, 32767.f}, {-1.f, -32768.f}, {0.f, 0.f}, {0.5f, 16383.5f}, {-0.5f, -16384.f}};
  for (const Case& c : cases) {
    std::vector<float> x = {c.in};
    ScaleInt16Range(x, x, Int16Scaling::kTo);  // in place
    EXPECT_FLOAT_EQ(x[0], c.to) << c.in;
    ScaleInt16Range(x, x, Int16Scaling::kBack);
    EXPECT_NEAR(x[0], c.in, 1e-7f) << c.in;
  }
}

TEST(ScaleInt16Range, SeparateDestinationLeavesTheSourceAlone) {
  const std::vector<float> source = {32767.f, -32768.f, 0.f};
  // Filled with 9 so that the expected 0 must be written by the call, not left over.
  std::vector<float> back(3, 9.f);
  ScaleInt16Range(source, back, Int16Scaling::kBack);
  EXPECT_FLOAT_EQ(back[0], 1.f);
  EXPECT_FLOAT_EQ(back[1], -1.f);
  EXPECT_EQ(back[2], 0.f);
  EXPECT_EQ(source[0], 32767.f);
}

}  // namespace
}  // namespace kivo
