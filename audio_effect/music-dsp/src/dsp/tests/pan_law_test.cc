/*
 * Tests small stereo and rate helpers: pan position to a pair of gains, rounding up to a power of
 * two, channel averaging and a decimating FIR filter. Inputs are constants, so each expected
 * output can be worked out by hand. Output buffers start with values that cannot be a correct
 * result, which reveals elements left unwritten or written by mistake.
 */
#include "music_dsp/dsp/pan_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "music_dsp/dsp/decimating_fir.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

TEST(PanLaw, GainsAcrossTheRange) {
  struct Case {
    float pan;
    float left;
    float right;
  };
  // The gains are sqrt(2) times the cosine and sine of pan * pi / 2. At 0.25 that is 1.41421 *
  // cos(pi / 8) = 1.3066 and 1.41421 * sin(pi / 8) = 0.5412. The last two rows lie outside [0, 1]
  // and take the gains of the nearest end.
  const Case cases[] = {{0.5f, 1.0f, 1.0f},         {0.0f, 1.41421f, 0.0f},
                        {1.0f, -1.2e-7f, 1.41421f}, {0.25f, 1.3066f, 0.5412f},
                        {-3.0f, 1.41421f, 0.0f},    {7.0f, -1.2e-7f, 1.41421f}};
  for (const auto& c : cases) {
    const auto g = panToGains(c.pan);
    EXPECT_NEAR(g.first, c.left, 1e-4f) << c.pan;
    EXPECT_NEAR(g.second, c.right, 1e-4f) << c.pan;
  }
  EXPECT_EQ(panToGains(-3.0f), panToGains(0.0f));
  // Equal power at every position.
  for (float p = 0.0f; p <= 1.0f; p += 0.01f) {
    const auto g = panToGains(p);
    // The sum is 2 rather than 1 because the centre position passes both channels at gain 1.
    EXPECT_NEAR(g.first * g.first + g.second * g.second, 2.0f, 2e-3f) << p;
  }
  const auto nan = panToGains(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isfinite(nan.first) && std::isfinite(nan.second));
}

TEST(PanLaw, NextPowerOfTwo) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {1, 1}, {5, 8}, {8, 8}, {1000, 1024}, {1024, 1024}, {0, 0}, {0x80000001u, 0}};
  for (const auto& c : cases) EXPECT_EQ(nextPowerOfTwo(c.first), c.second) << c.first;
}

TEST(PanLaw, AverageChannels) {
  const std::vector<float> a(4, 1.0f), b(4, 3.0f);
  const float* channels[] = {a.data(), b.data()};
  std::vector<float> out(4, 9.0f);
  averageChannels(channels, out.data(), 2, 4);
  EXPECT_EQ(out, std::vector<float>(4, 2.0f));
}

TEST(DecimatingFIR, FactorsOnAConstantInput) {
  const std::vector<float> ones(6, 1.0f);
  DecimatingFIR fir;
  fir.setFactorType(2);
  std::vector<float> out(3, 5.0f);
  fir.process(ones.data(), out.data(), 6, 3);
  // The last output has to be overwritten with 0, not left at 5.
  EXPECT_EQ(out, (std::vector<float>{1.0f, 1.0f, 0.0f}));

  fir.setFactorType(4);
  std::vector<float> four(2, 5.0f);
  fir.process(ones.data(), four.data(), 6, 2);
  EXPECT_NEAR(four[0], 1.0f, 1e-6f);  // the kernel sums to 1
  EXPECT_EQ(four[1], 0.0f);

  fir.setFactorType(1);
  std::vector<float> copy(6, 0.0f);
  fir.process(ones.data(), copy.data(), 6, 6);
  EXPECT_EQ(copy, ones);

  // A short output is not written past.
  fir.setFactorType(2);
  std::vector<float> guard(2, 7.0f);
  fir.process(ones.data(), guard.data(), 6, 1);
  EXPECT_EQ(guard[0], 1.0f);
  // With room for one output only, the second element must keep its 7 although six inputs could
  // yield more.
  EXPECT_EQ(guard[1], 7.0f);
}

}  // namespace
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
