#include "common_util/finite_samples.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kivocore {
namespace {

TEST(FiniteSamplesTest, NonFiniteAndHugeSamplesBecomeSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {nan,   -nan,     inf,      -inf,   3.4e38f,  -3.4e38f,
                                 65537, -65537.f, 65536.f,  -65536, 1.0f,     -0.25f,
                                 0.0f,  1e-30f,   32767.0f, std::numeric_limits<float>::denorm_min()};
  const std::vector<float> out = {0, 0, 0, 0, 0, 0, 0, 0, 65536.f, -65536, 1.0f, -0.25f,
                                  0, 1e-30f, 32767.0f, std::numeric_limits<float>::denorm_min()};
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(finiteSample(in[i]), out[i]) << in[i];

  std::vector<float> copied(in.size(), -1.0f);
  copyFiniteSamples(in, copied);
  EXPECT_EQ(copied, out);
  std::vector<float> inPlace = in;
  EXPECT_TRUE(makeSamplesFinite(inPlace));
  EXPECT_EQ(inPlace, out);
  EXPECT_FALSE(makeSamplesFinite(inPlace));  // nothing left to change
}

}  // namespace
}  // namespace kivocore
