/*
 * Checks OptionMap, which stores values by name and kind, and the small numeric helpers of the
 * framework. The map tests cover reading, missing names and reads of the wrong kind; the math
 * tests compare against values worked out by hand or from the formula.
 */
#include "audio_effect/src/include/framework/option_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio_effect/src/include/framework/bad_any_cast.h"
#include "audio_effect/src/include/framework/framework_math.h"

namespace {

TEST(FrameworkOptionMap, ReadsByKind) {
  OptionMap options;
  options.setFloat("gain", 1.5f);
  options.setInt("order", -3);
  options.setString("mode", "fast");

  EXPECT_EQ(options.getFloat("gain"), 1.5f);
  EXPECT_EQ(options.getInt("order"), -3);
  // getString also reads numbers, as text: a float comes with six decimals, an int without any.
  EXPECT_EQ(options.getString("gain"), "1.500000");
  EXPECT_EQ(options.getString("order"), "-3");
  EXPECT_EQ(options.getString("mode"), "fast");

  // A missing name gives the zero value of the kind asked for and does not throw.
  EXPECT_EQ(options.getFloat("missing"), 0.0f);
  EXPECT_EQ(options.getInt("missing"), 0);
  EXPECT_EQ(options.getString("missing"), "");
}

TEST(FrameworkOptionMap, WrongKindThrowsBadAnyCast) {
  OptionMap options;
  options.setInt("order", 2);
  options.setString("mode", "fast");
  EXPECT_THROW(options.getFloat("order"), ostrel::bad_any_cast);
  // Expecting std::bad_cast here shows that a handler for the standard base class catches the
  // exception too.
  EXPECT_THROW(options.getInt("mode"), std::bad_cast);
  try {
    options.getFloat("mode");
    FAIL();
  } catch (const ostrel::bad_any_cast& e) {
    EXPECT_STREQ(e.what(), "bad any_cast");
  }
  // A name set again takes the new kind.
  options.setFloat("order", 0.5f);
  EXPECT_EQ(options.getFloat("order"), 0.5f);
}

TEST(FrameworkMath, FloatToInt16HoldsTheRangeAndTruncates) {
  struct Case {
    float in;
    int32_t out;
  };
  // The scale is 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is held at 32767. 1e-4
  // scales to 3.2768 and becomes 3; its negative becomes -3, not -4, because the fraction is cut
  // toward zero.
  const Case cases[] = {{0.0f, 0},          {0.5f, 16384},          {1.0f, 32767},
                        {-1.0f, -32768},    {-2.0f, -32768},        {3.0f, 32767},
                        {1e-4f, 3},         {-1e-4f, -3},           {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(ostrel::floatToInt16(c.in), c.out) << c.in;
}

TEST(FrameworkMath, GaussianDensityAndDivide) {
  // The peak for mean 1 and deviation 2 is about 0.1995. The constant under the root is 2 pi cut
  // to nine decimals; more digits would move the peak by about 2e-11, beyond the 1e-12 tolerance.
  const double peak = 1.0 / (2.0 * std::sqrt(6.283185306));
  EXPECT_NEAR(ostrel::gaussianDensity({1.0, 2.0}, 1.0), peak, 1e-12);
  // 3 lies one deviation above the mean, hence the factor exp(-0.5).
  EXPECT_NEAR(ostrel::gaussianDensity({1.0, 2.0}, 3.0), peak * std::exp(-0.5), 1e-12);
  EXPECT_EQ(ostrel::divideFloat(3.0f, 2.0f), 1.5f);
  EXPECT_TRUE(std::isinf(ostrel::divideFloat(1.0f, 0.0f)));
}

}  // namespace
