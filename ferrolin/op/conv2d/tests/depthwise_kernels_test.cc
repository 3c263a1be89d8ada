// The 3x3 depthwise kernels against the general loop and their scalar
// forms, on every edge region and stride combination.
#include "ferrolin/op/conv2d/depthwise_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::RandomFloats;
using ferrolin_test::SameBits;

struct Case {
  int in_h, in_w, c, sh, sw;
  int OutH() const { return (in_h - 1) / sh + 1; }
  int OutW() const { return (in_w - 1) / sw + 1; }
};

// 2x2; strides (1, 2) on 4x8 (right edge without code); (2, 1) on 7x4
// (both edges with code); stride 2 on 7x7 (odd input); two blocks of 4.
const Case kCases[] = {{2, 2, 4, 1, 1}, {4, 8, 4, 1, 2}, {7, 4, 8, 2, 1},
                       {7, 7, 8, 2, 2}, {6, 10, 16, 1, 1}, {8, 6, 8, 2, 2}};

struct Data {
  explicit Data(const Case& c)
      : in(RandomFloats(static_cast<size_t>(c.in_h) * c.in_w * c.c, 1)),
        w(RandomFloats(9 * static_cast<size_t>(c.c), 2)),
        b(RandomFloats(c.c, 3)),
        size(static_cast<size_t>(c.OutH()) * c.OutW() * c.c) {}
  std::vector<float> General(const Case& c, int relu) const {
    std::vector<float> out(size);
    forward_depthwise_conv2d_float(in.data(), out.data(), w.data(), b.data(), c.OutH(), c.OutW(),
                                   c.in_h, c.in_w, c.c, 1, 1, 3, 3, c.sh, c.sw, 1, 1, relu);
    return out;
  }
  std::vector<float> in, w, b;
  size_t size;
};

TEST(Depthwise3x3Kernels, SseIsTheGeneralLoop) {
  for (const Case& c : kCases) {
    Data d(c);
    for (int relu : {0, 1}) {
      std::vector<float> sse(d.size, 9.0f), ref(d.size, 9.0f);
      depthwise_conv2d_3x3_float_sse(d.in.data(), sse.data(), d.w.data(), d.b.data(), c.OutH(),
                                     c.OutW(), c.in_h, c.in_w, c.c, c.sh, c.sw, 0, 0, 0, relu);
      depthwise_conv2d_3x3_float_sse_reference(d.in.data(), ref.data(), d.w.data(), d.b.data(),
                                               c.OutH(), c.OutW(), c.in_h, c.in_w, c.c, c.sh,
                                               c.sw, 0, 0, 0, relu);
      EXPECT_TRUE(SameBits(sse, d.General(c, relu))) << c.in_h << "x" << c.in_w << " " << relu;
      EXPECT_TRUE(SameBits(sse, ref));
    }
  }
}

TEST(Depthwise3x3Kernels, AvxMatchesItsScalarFormAndNearlyTheGeneralLoop) {
  if (!CpuHasAvxFma()) GTEST_SKIP() << "no AVX+FMA";
  for (const Case& c : kCases) {
    if (c.c % 8 != 0) continue;
    Data d(c);
    std::vector<float> avx(d.size, 9.0f), ref(d.size, 9.0f);
    depthwise_conv2d_3x3_float_avx(d.in.data(), avx.data(), d.w.data(), d.b.data(), c.OutH(),
                                   c.OutW(), c.in_h, c.in_w, c.c, c.sh, c.sw, 0, 0, 0, 0);
    depthwise_conv2d_3x3_float_avx_reference(d.in.data(), ref.data(), d.w.data(), d.b.data(),
                                             c.OutH(), c.OutW(), c.in_h, c.in_w, c.c, c.sh, c.sw,
                                             0, 0, 0, 0);
    EXPECT_TRUE(SameBits(avx, ref)) << c.in_h << "x" << c.in_w;
    const std::vector<float> general = d.General(c, 0);
    for (size_t i = 0; i < d.size; ++i) {
      // Ten rounded terms of magnitude below one: a few ulp of 10.
      EXPECT_NEAR(avx[i], general[i], 2 * 10 * FLT_EPSILON) << i;
    }
  }
}

TEST(Depthwise3x3Kernels, RescaleBeforeReluAndNaN) {
  const Case c{2, 2, 8, 1, 1};
  Data d(c);
  d.b.assign(8, -100.0f);
  d.b[1] = std::nanf("");
  for (bool avx : {false, true}) {
    if (avx && !CpuHasAvxFma()) continue;
    std::vector<float> out(d.size);
    auto* kernel = avx ? &depthwise_conv2d_3x3_float_avx : &depthwise_conv2d_3x3_float_sse;
    // Offset 200 lifts every sum above zero before the ReLU.
    kernel(d.in.data(), out.data(), d.w.data(), d.b.data(), 2, 2, 2, 2, 8, 1, 1, 1, 200.0f, 0.5f, 1);
    for (int px = 0; px < 4; ++px) {
      EXPECT_GT(out[px * 8], 40.0f);
      EXPECT_EQ(out[px * 8 + 1], 0.0f);
      EXPECT_FALSE(std::signbit(out[px * 8 + 1]));
    }
  }
}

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
            const int iy = oy - pad + ky * d, ix = ox - pad + kx * d;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            s += static_cast<double>(in[(iy * w + ix) * c + ch]) * wt[(ky * k + kx) * c + ch];
          }
        EXPECT_NEAR(out[(oy * ow + ox) * c + ch], s, 1e-5) << oy << " " << ox;
      }
}

}  // namespace
}  // namespace ferrolin
