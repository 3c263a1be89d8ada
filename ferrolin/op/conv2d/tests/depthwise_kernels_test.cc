// The general depthwise loop against a sum in double. The row kernels are
// held to its bits in the convolution layer's tests.
#include "ferrolin/op/conv2d/depthwise_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::RandomFloats;

// The input is 7 x 6 with pad 2, and a 3-tap kernel at dilation 2 spans 5 pixels, so the output is
// 7 x 6 as well: 7 + 4 - 4 - 1 + 1 = 7.
TEST(DepthwiseGeneralLoop, HonoursDilation) {
  const int h = 7, w = 6, c = 3, k = 3, d = 2, pad = 2;
  const int oh = (h + 2 * pad - (k - 1) * d - 1) + 1, ow = (w + 2 * pad - (k - 1) * d - 1) + 1;
  const auto in = RandomFloats(h * w * c, 4), wt = RandomFloats(k * k * c, 5), b = RandomFloats(c, 6);
  std::vector<float> out(static_cast<size_t>(oh) * ow * c);
  forward_depthwise_conv2d_float(in.data(), out.data(), wt.data(), b.data(), oh, ow, h, w, c, pad,
                                 pad, k, k, 1, 1, d, d, 0);
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox)
      for (int ch = 0; ch < c; ++ch) {
        double s = b[ch];
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx) {
            // Neighbouring taps lie d pixels apart. For output row 0 the three taps read rows -2,
            // 0 and 2, and the first is skipped as padding, which adds nothing to the sum.
            const int iy = oy - pad + ky * d, ix = ox - pad + kx * d;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            s += static_cast<double>(in[(iy * w + ix) * c + ch]) * wt[(ky * k + kx) * c + ch];
          }
        // The sum is kept in double, so the float result is held to a tolerance and not to its
        // bits.
        EXPECT_NEAR(out[(oy * ow + ox) * c + ch], s, 1e-5) << oy << " " << ox;
      }
}

}  // namespace
}  // namespace ferrolin
