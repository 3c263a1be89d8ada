#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

#include <gtest/gtest.h>

#include <cmath>

namespace webrtcimported {
namespace {

TEST(Aec3CommonTest, FastApproxLog2fAtPowersOfTwo) {
  // 1065353216 * 2^-23 - 126.942696: biased by the constant, exact in slope.
  EXPECT_NEAR(FastApproxLog2f(1.f), 0.057304f, 1e-5f);
  EXPECT_NEAR(FastApproxLog2f(2.f), 1.057304f, 1e-5f);
  EXPECT_NEAR(FastApproxLog2f(0.5f), -0.942696f, 1e-5f);
  EXPECT_NEAR(FastApproxLog2f(1024.f), 10.057304f, 1e-4f);
}

TEST(Aec3CommonTest, FastApproxLog2fStaysWithinItsBias) {
  // Between powers of two the approximation is a chord of log2, so its error
  // lies between 0.0573 - 0.0861 and 0.0573.
  for (float v = 1e-6f; v < 1e9f; v *= 1.01f) {
    const float error = FastApproxLog2f(v) - std::log2(v);
    ASSERT_GE(error, -0.0289f) << v;
    ASSERT_LE(error, 0.0574f) << v;
  }
}

TEST(Aec3CommonTest, Log2TodB) {
  EXPECT_NEAR(Log2TodB(1.f), 3.0103f, 1e-4f);
  EXPECT_NEAR(Log2TodB(-2.f), -6.0206f, 1e-4f);
  EXPECT_NEAR(Log2TodB(std::log2(10.f)), 10.f, 1e-5f);
}

TEST(Aec3CommonTest, BandsOfTheFourRates) {
  struct Case {
    int rate;
    size_t bands;
    int lowest_band_rate;
  };
  for (const Case& c :
       {Case{8000, 1, 8000}, Case{16000, 1, 16000}, Case{32000, 2, 16000}, Case{48000, 3, 16000}}) {
    EXPECT_EQ(NumBandsForRate(c.rate), c.bands) << c.rate;
    EXPECT_EQ(LowestBandRate(c.rate), c.lowest_band_rate) << c.rate;
    EXPECT_TRUE(ValidFullBandRate(c.rate)) << c.rate;
  }
  for (int rate : {0, 11025, 22050, 44100, 96000}) {
    EXPECT_FALSE(ValidFullBandRate(rate)) << rate;
    EXPECT_GE(NumBandsForRate(rate), 1u) << rate;
    EXPECT_LE(NumBandsForRate(rate), kMaxNumBands) << rate;
  }
}

}  // namespace
}  // namespace webrtcimported
