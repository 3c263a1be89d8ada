// The dilated per-channel convolution: its window and taps, the weight and
// bias records with their fixed-point alignment, the refused lines, and the
// float results against a naive loop and oneDNN's depthwise convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <dnnl.hpp>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/dilation_separable_convolution_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::PutFloats;
using ferrolin_test::RandomFloats;

// The window is square, so k, d, s and p serve both axes, and relu is 0 or 1. Cases are filled by
// position, so a changed field order would silently change their meaning.
struct DilCase {
  int n, h, w, c, k, d, s, p, relu;
};

// Builds the layer line from bottom x to top d. The kernel count is c.c, the bottom's own channel
// count, and the types are three pairs of type and fraction length for weights, bias and top: "1 6
// 2 10 1 9" means weights of type 1 with fl 6, a bias of type 2 with fl 10 and a top of type 1
// with fl 9.
std::string DilLine(const DilCase& c, int bias = 1, const char* types = "4 0 4 0 4 0") {
  char line[200];
  std::snprintf(line, sizeof(line),
                "DilationSeparableConvolution d %d %d %d %d %d %d %d %d %d %d %d %s x d", c.c, c.k,
                c.k, c.d, c.d, c.s, c.s, c.p, c.p, bias, c.relu, types);
  return line;
}

// A dilated kernel spans (k - 1) * d + 1 inputs, and the integer division drops a last step that
// does not fit. With k 5, d 2, s 2 and p 3, an input of 11 gives (11 + 6 - 8 - 1) / 2 + 1 = 5 and
// an input of 10 gives 7 / 2 + 1 = 4.
int OutSize(int in, const DilCase& c) { return (in + 2 * c.p - (c.k - 1) * c.d - 1) / c.s + 1; }

// Weights are [tap][channel], as the record stores them.
std::vector<float> Naive(const DilCase& c, const std::vector<float>& in,
                         const std::vector<float>& w, const std::vector<float>& b) {
  const int oh = OutSize(c.h, c), ow = OutSize(c.w, c);
  std::vector<float> out(static_cast<size_t>(c.n) * oh * ow * c.c);
  for (int n = 0; n < c.n; ++n)
    for (int oy = 0; oy < oh; ++oy)
      for (int ox = 0; ox < ow; ++ox)
        for (int ch = 0; ch < c.c; ++ch) {
          // The sum starts at the bias and stays in double until it is stored, so its rounding is
          // far below the 1e-5 the comparison allows. b needs a value for each channel, zeros
          // where a case has no bias.
          double s = b[ch];
          for (int ky = 0; ky < c.k; ++ky)
            for (int kx = 0; kx < c.k; ++kx) {
              // The origin of the window moves by the stride and starts p before the input, while
              // its taps lie d apart. With s 1, p 2 and d 2, output row 0 reads rows -2, 0 and 2.
              const int y = oy * c.s - c.p + ky * c.d, x = ox * c.s - c.p + kx * c.d;
              // Skipping a tap outside the input amounts to zero padding. The weight index below
              // comes from ky and kx, not from a count of the taps used, so a skipped tap does not
              // shift the weights of those after it.
              if (y < 0 || y >= c.h || x < 0 || x >= c.w) continue;
              s += static_cast<double>(
                       in[((static_cast<size_t>(n) * c.h + y) * c.w + x) * c.c + ch]) *
                   w[(static_cast<size_t>(ky) * c.k + kx) * c.c + ch];
            }
          // The comparison is false for NaN, so a NaN sum passes through the relu.
          if (c.relu && s < 0) s = 0;
          out[((static_cast<size_t>(n) * oh + oy) * ow + ox) * c.c + ch] = static_cast<float>(s);
        }
  return out;
}

// Runs the same case as a oneDNN grouped convolution with one channel per group. Input and result
// are NHWC like the layer's, so the two outputs can be compared index by index.
std::vector<float> PeerDepthwise(const DilCase& c, const std::vector<float>& in,
                                 const std::vector<float>& w, const std::vector<float>& b) {
  using dt = dnnl::memory::data_type;
  using tag = dnnl::memory::format_tag;
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(eng);
  const int oh = OutSize(c.h, c), ow = OutSize(c.w, c);
  // oneDNN takes dimensions in the logical order n, c, h, w whatever the layout; the nhwc tag
  // alone says that the channels come last in memory.
  const dnnl::memory::desc src({c.n, c.c, c.h, c.w}, dt::f32, tag::nhwc);
  const dnnl::memory::desc dst({c.n, c.c, oh, ow}, dt::f32, tag::nhwc);
  const dnnl::memory::desc wei({c.c, 1, 1, c.k, c.k}, dt::f32, tag::goihw);
  const dnnl::memory::desc bias({c.c}, dt::f32, tag::x);
  std::vector<float> peer_w(w.size());
  // Turns [tap][channel] into the [channel][tap] order that goihw expects. With three channels and
  // a 3 x 3 kernel, tap 2 of channel 1 moves from index 2 * 3 + 1 = 7 to 1 * 9 + 2 = 11.
  for (int ch = 0; ch < c.c; ++ch)
    for (int t = 0; t < c.k * c.k; ++t)
      peer_w[static_cast<size_t>(ch) * c.k * c.k + t] = w[t * c.c + ch];
  // oneDNN counts the inputs skipped between two taps, so a dense kernel has dilation 0 there and
  // 1 here, hence d - 1. Padding is passed twice, for the top left and the bottom right.
  const dnnl::convolution_forward::desc d(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::convolution_direct, src, wei, bias, dst,
                                          {c.s, c.s}, {c.d - 1, c.d - 1}, {c.p, c.p}, {c.p, c.p});
  // oneDNN memories take non-const pointers and do not own the buffers, so input and bias are
  // copied, and these vectors have to live until the stream has been waited for.
  std::vector<float> x = in, bv = b, y(static_cast<size_t>(c.n) * oh * ow * c.c);
  dnnl::memory sm(src, eng, x.data()), wm(wei, eng, peer_w.data()), bm(bias, eng, bv.data()),
      dm(dst, eng, y.data());
  dnnl::convolution_forward(dnnl::convolution_forward::primitive_desc(d, eng))
      .execute(
          stream,
          {{DNNL_ARG_SRC, sm}, {DNNL_ARG_WEIGHTS, wm}, {DNNL_ARG_BIAS, bm}, {DNNL_ARG_DST, dm}});
  stream.wait();
  // The relu runs on the finished output instead of as a oneDNN post-op. Unlike the loop in Naive
  // it turns NaN into 0, so it fits finite inputs.
  if (c.relu) {
    for (float& v : y) v = v > 0.0f ? v : 0.0f;
  }
  return y;
}

TEST(DilationSeparableConvolution, AgreesWithANaiveLoopAndOneDnn) {
  // The cases cover stride 1 and 2, padding from 0 to 4, an even kernel, batches of two and inputs
  // that are not square, where swapped height and width would show. The last has kernel 2 and
  // dilation 3: 6 x 9 becomes 5 x 8.
  const DilCase cases[] = {
      {1, 5, 5, 3, 3, 2, 1, 2, 0},   {1, 7, 7, 4, 3, 1, 2, 0, 1}, {2, 9, 8, 5, 5, 2, 1, 4, 0},
      {2, 11, 10, 8, 5, 2, 2, 3, 1}, {1, 6, 9, 2, 2, 3, 1, 1, 0},
  };
  for (const DilCase& c : cases) {
    SCOPED_TRACE(DilLine(c));
    const auto in = RandomFloats(static_cast<size_t>(c.n) * c.h * c.w * c.c, 1);
    const auto w = RandomFloats(static_cast<size_t>(c.k) * c.k * c.c, 2);
    const auto b = RandomFloats(static_cast<size_t>(c.c), 3);
    LayerFixture f;
    f.AddBottom("x", {c.n, c.h, c.w, c.c}, 4, 0, in);
    // The bias record follows the weights directly in the byte stream; swapping the two calls
    // would feed the bias to the first taps.
    PutFloats(&f.weights, w);
    PutFloats(&f.weights, b);
    ASSERT_EQ(f.Build(DilLine(c)), kOk);
    // Consuming the exact length shows that Build read both records and left no bytes for a
    // following layer to misread.
    EXPECT_EQ(f.consumed, static_cast<std::int64_t>(f.weights.size()));
    EXPECT_EQ(f.Top()->Height(), OutSize(c.h, c));
    EXPECT_EQ(f.Top()->Width(), OutSize(c.w, c));
    ASSERT_EQ(f.layer->Forward(), kOk);
    const auto ours = f.TopValues();
    const auto naive = Naive(c, in, w, b);
    const auto peer = PeerDepthwise(c, in, w, b);
    ASSERT_EQ(ours.size(), naive.size());
    ASSERT_EQ(ours.size(), peer.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_NEAR(ours[i], naive[i], 1e-5) << i;
      ASSERT_NEAR(ours[i], peer[i], 1e-5) << i;
    }
  }
}

TEST(DilationSeparableConvolution, OutsideTapsAdvanceTheTapCounter) {
  // Kernel 3, dilation 2, pad 2 on 5 x 5: the window at (0, 0) has taps at
  // rows and columns -2, 0, 2, so input (0, 0) meets tap 4 and (2, 2) tap 8.
  const DilCase c{1, 5, 5, 1, 3, 2, 1, 2, 0};
  std::vector<float> w(9);
  // Distinct powers of two name the tap in the result: tap 4 gives 16, tap 5 gives 32 and tap 8
  // gives 256, and a sum of several taps could not be mistaken for a single one.
  for (int t = 0; t < 9; ++t) w[t] = static_cast<float>(1 << t);
  for (const auto& [y, x, tap] :
       std::vector<std::tuple<int, int, int>>{{0, 0, 4}, {2, 2, 8}, {0, 2, 5}}) {
    std::vector<float> in(25, 0.0f);
    // With a single 1 in the input and no bias, output (0, 0) equals the weight of the tap that
    // lands on it. Input (0, 2) is kernel row 1 and column 2, so tap 1 * 3 + 2 = 5.
    in[y * 5 + x] = 1.0f;
    LayerFixture f;
    f.AddBottom("x", {1, 5, 5, 1}, 4, 0, in);
    PutFloats(&f.weights, w);
    ASSERT_EQ(f.Build(DilLine(c, 0)), kOk);
    EXPECT_EQ(f.consumed, 9 * 4);  // no bias record
    // The extent is the dilated span, (3 - 1) * 2 + 1 = 5.
    EXPECT_EQ(f.As<DilationSeparableConvolutionLayer>().ExtentH(), 5);
    ASSERT_EQ(f.Top()->Height(), 5);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues()[0], w[tap]) << y << "," << x;
  }
  // Kernel 3, dilation 1, stride 2 on 7 x 7.
  LayerFixture f;
  f.AddBottom("x", {1, 7, 7, 1}, 4, 0, {});
  // Nine weights and one bias, as floats of four bytes.
  f.weights.assign(10 * 4, 0);
  ASSERT_EQ(f.Build(DilLine({1, 7, 7, 1, 3, 1, 2, 0, 0})), kOk);
  // (7 - 2 - 1) / 2 + 1 = 3 in each direction.
  EXPECT_EQ(f.Top()->Height(), 3);
  EXPECT_EQ(f.Top()->Width(), 3);
}

TEST(DilationSeparableConvolution, FixedPointWeightsAlignTheBiasAndRescale) {
  // Int8 weights of fl 6 over a bottom of fl 7, an int16 bias of fl 10: the
  // bias moves left by 3; top fl 9 turns x into (x + 2^-3) x 2^-4.
  const DilCase c{1, 1, 1, 2, 1, 1, 1, 0, 0};
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 2}, 4, 7, {3.0f, -1.5f});
  f.weights = {2, static_cast<std::uint8_t>(-4)};
  // The products carry fl 6 + 7 = 13, so a bias of fl 10 has to be multiplied by 2^3 before it can
  // be added: 5 becomes 40 and -7 becomes -56.
  const std::int16_t bias[2] = {5, -7};
  f.weights.insert(f.weights.end(), reinterpret_cast<const std::uint8_t*>(bias),
                   reinterpret_cast<const std::uint8_t*>(bias) + 4);
  ASSERT_EQ(f.Build(DilLine(c, 1, "1 6 2 10 1 9")), kOk);
  EXPECT_EQ(f.consumed, 2 + 4);
  const Blob& b = f.As<DilationSeparableConvolutionLayer>().Bias();
  // Read before Forward runs: the shift and the conversion to float have already happened in
  // Build.
  EXPECT_EQ(b.DataAs<float>()[0], 40.0f);
  EXPECT_EQ(b.DataAs<float>()[1], -56.0f);
  EXPECT_EQ(f.Top()->ConvertedElemSize(), 1);
  ASSERT_EQ(f.layer->Forward(), kOk);
  // Both channels have the product 6, from 3 * 2 and -1.5 * -4. Going from fl 13 to the top's fl 9
  // divides by 16, which gives 2.8828125 and -3.1171875. Both are exact in float, so equality is a
  // fair test, and the top keeps the fractions although its line says type 1.
  EXPECT_EQ(f.TopValues(), std::vector<float>({(6 + 40 + 0.125f) / 16, (6 - 56 + 0.125f) / 16}));

  // Float weights are not rescaled, whatever the fraction lengths say.
  LayerFixture g;
  g.AddBottom("x", {1, 1, 1, 2}, 4, 7, {3.0f, -1.5f});
  PutFloats(&g.weights, {2.0f, 0.5f, 1.0f, 1.0f});
  ASSERT_EQ(g.Build(DilLine({1, 1, 1, 2, 1, 1, 1, 0, 1}, 1, "4 6 4 10 4 9")), kOk);
  ASSERT_EQ(g.layer->Forward(), kOk);
  // Plain arithmetic: 3 * 2 + 1 = 7 and -1.5 * 0.5 + 1 = 0.25. Both are positive, so the relu
  // leaves them alone.
  EXPECT_EQ(g.TopValues(), std::vector<float>({7.0f, 0.25f}));
}

TEST(DilationSeparableConvolution, ReluKeepsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 3}, 4, 0, {nan, -2.0f, 2.0f});
  // A 1 x 1 kernel of weight 1 without bias hands the bottom straight to the relu, so the outputs
  // show the relu alone.
  PutFloats(&f.weights, {1.0f, 1.0f, 1.0f});
  ASSERT_EQ(f.Build(DilLine({1, 1, 1, 3, 1, 1, 1, 0, 1}, 0)), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const auto out = f.TopValues();
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 2.0f);
}

TEST(DilationSeparableConvolution, RefusedLines) {
  // Each row is meant to fail for one reason. After the kernel count come a stride of 0, a
  // dilation of 0, and a kernel of 5 with dilation 3, whose span of 13 does not fit 6 x 6 without
  // padding. Then float weights with a bias of type 1, weights of type 3, an unknown bottom z, and
  // a bottom of type 2.
  const struct {
    std::string line;
    std::int32_t bottom_type;
    // The forward status is compared only where Build succeeds. That is the last row: a bottom of
    // type 2 gets through Build and is refused when the layer runs.
    Status build, forward;
  } cases[] = {
      // Four kernels over three channels.
      {"DilationSeparableConvolution d 4 3 3 1 1 1 1 1 1 0 0 4 0 4 0 4 0 x d", 4, kSizeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 3 3 1 1 0 0 1 1 0 0 4 0 4 0 4 0 x d", 4, kSizeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 3 3 0 0 1 1 1 1 0 0 4 0 4 0 4 0 x d", 4, kSizeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 5 5 3 3 1 1 0 0 0 0 4 0 4 0 4 0 x d", 4, kSizeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 3 3 1 1 1 1 1 1 1 0 4 0 1 0 4 0 x d", 4, kTypeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 3 3 1 1 1 1 1 1 0 0 3 0 4 0 4 0 x d", 4, kTypeMismatch,
       kOk},
      {"DilationSeparableConvolution d 3 3 3 1 1 1 1 1 1 0 0 4 0 4 0 4 0 z d", 4, kNotFound, kOk},
      {"DilationSeparableConvolution d 3 3 3 1 1 1 1 1 1 0 0 4 0 4 0 4 0 x d", 2, kOk,
       kTypeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 6, 6, 3}, c.bottom_type, 0, {});
    // Zeros are enough, as no output value is checked. The line that builds needs 27 float
    // weights, 108 bytes.
    f.weights.assign(200, 0);
    ferrolin_test::DiagCapture diag;
    ASSERT_EQ(f.Build(c.line), c.build) << c.line;
    if (c.build == kOk) {
      EXPECT_EQ(f.layer->Forward(), c.forward) << c.line;
    }
    // The message has to name the missing bottom, z, and not the layer or its top.
    if (c.build == kNotFound) {
      EXPECT_EQ(diag.text(), "dilation bottom error name = z\n");
    }
  }
}

}  // namespace
}  // namespace ferrolin
