// The point-wise activation layers over hand-made bottoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/layers/relu_layer.h"
#include "ferrolin/layers/sigmoid_layer.h"
#include "ferrolin/layers/tests/dnnl_reference.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// One item with a single pixel, so the n values lie along the channel axis.
Shape Row(size_t n) { return Shape{1, 1, 1, static_cast<std::int32_t>(n)}; }

// Builds the line over one bottom "x", runs it, and returns the top as floats.
template <typename T = float>
std::vector<float> RunLine(const std::string& line, std::int32_t type, std::int32_t fl,
                       const std::vector<float>& x) {
  LayerFixture f;
  f.AddBottom("x", Row(x.size()), type, fl, x);
  EXPECT_EQ(f.Build(line), kOk) << line;
  EXPECT_EQ(f.layer->Forward(), kOk) << line;
  // T reinterprets the top's buffer and converts nothing, so it has to match the element type that
  // the line gives the top.
  const std::vector<T> raw = f.TopValues<T>();
  return std::vector<float>(raw.begin(), raw.end());
}

// ReluHardSwish is x times a ramp x / 8 + 0.5 clipped to 0..1: -2 gives -2 x 0.25 = -0.5, and 2
// gives 2 x 0.75 = 1.5. The third number of ReluHardSigmoid set to 0 lifts the upper clip, so 100
// gives 12.5 + 0.5 = 13. HardSwish and HardSigmoid use x / 6 + 0.5, which turns 1 into 4 / 6 and
// 1.5 into 0.75.
TEST(ActivationLayers, FloatFunctions) {
  const struct {
    const char* line;
    std::vector<float> x, y;
  } cases[] = {
      {"ReluHardSwish a x y", {-5, -4, -2, 0, 2, 4, 10}, {0, 0, -0.5f, 0, 1.5f, 4, 10}},
      {"ReluHardSigmoid a x y", {-4, 0, 4, 100}, {0, 0.5f, 1, 1}},
      {"ReluHardSigmoid a x y 4 0 0", {100}, {13}},
      {"HardSwish a x y", {-3, 3, 1, -4, 5}, {0, 3, 4.0f / 6.0f, 0, 5}},
      {"HardSigmoid a x y", {-3, 3, 0, 1.5f}, {0, 1, 0.5f, 0.75f}},
      {"Relu a x y 6 0", {7.5f, -1, 3}, {6, 0, 3}},
      {"Relu a x y", {7.5f, -1, 3}, {7.5f, 0, 3}},
  };
  for (const auto& c : cases) {
    const std::vector<float> y = RunLine(c.line, 4, 0, c.x);
    // An assertion, because the loop below indexes both vectors by the size of y.
    ASSERT_EQ(y.size(), c.y.size()) << c.line;
    for (size_t i = 0; i < y.size(); ++i) EXPECT_FLOAT_EQ(y[i], c.y[i]) << c.line << " @" << i;
  }
}

TEST(ActivationLayers, SmoothFunctionsMatchTheMathLibrary) {
  std::vector<float> x;
  // Steps of 0.25 from -10 to 10 are exact in float, so the inputs add no error of their own. Tanh
  // gets the wider tolerance because 2s - 1 doubles the error of the sigmoid and cancels near
  // zero.
  for (int i = -40; i <= 40; ++i) x.push_back(0.25f * static_cast<float>(i));
  const std::vector<float> s = RunLine("Sigmoid a x y", 4, 0, x);
  const std::vector<float> t = RunLine("Tanh a x y", 4, 0, x);
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(s[i], 1.0 / (1.0 + std::exp(-static_cast<double>(x[i]))), 2e-7) << x[i];
    EXPECT_NEAR(t[i], std::tanh(static_cast<double>(x[i])), 5e-7) << x[i];
  }
}

// Distance in units in the last place of max(|want|, floor). Formulas that
// cancel are measured against the size of their terms: tanh's
// 2 sigmoid(2x) - 1 against 1, hard sigmoid's x / 6 + 0.5 against 0.5.
double UlpError(float got, float want, float floor) {
  const float scale = std::max(std::fabs(want), floor);
  // The gap to the next float above. At scale 1 it is about 1.2e-7, so 2 ulp allow about 2.4e-7.
  // With want and floor both 0 it is the smallest denormal, and practically any miss counts as
  // huge.
  const float ulp = std::nextafter(scale, INFINITY) - scale;
  return std::fabs(static_cast<double>(got) - want) / ulp;
}

TEST(ActivationLayers, FloatResultsAgreeWithOneDnn) {
  using dnnl::algorithm;
  std::vector<float> x;
  // 1281 exact points from -10 to 10, 1/64 apart, which include the corners at -4, -3, 3, 4 and 6.
  // Negative zero is added separately, as the loop yields just the positive one.
  for (int i = -640; i <= 640; ++i) x.push_back(static_cast<float>(i) / 64.0f);
  x.push_back(-0.0f);
  ferrolin_test::DnnlReference dnnl;
  // The chain computes x / 8 + 0.5 and then clips it, reaching 0 at -4 and 1 at 4. Multiplied by x
  // below, it becomes the reference for ReluHardSwish.
  const std::vector<float> ramp = dnnl.Eltwise(
      x, {{algorithm::eltwise_linear, 0.125f, 0.5f}, {algorithm::eltwise_clip, 0.0f, 1.0f}});
  const std::vector<float> ramp_times_x = dnnl.Binary(algorithm::binary_mul, x, ramp);
#if defined(__x86_64__) || defined(__i386__)
  constexpr double kSigmoidUlps = 4.0;
#else
  // oneDNN's arm64 logistic parts from ours by up to 10 ulp in the negative
  // tail (x near -10), where ours still meets the maths library.
  constexpr double kSigmoidUlps = 12.0;
#endif
  const struct {
    const char* line;
    std::vector<float> want;
    float floor;
    // Both sigmoids are within 2 ulp of the exact value, so of each other
    // within 4.
    double ulps = 2.0;
  } cases[] = {
      {"Relu a x y 0 0", dnnl.Eltwise(x, {{algorithm::eltwise_relu}}), 0.0f},
      {"Relu a x y 6 0", dnnl.Eltwise(x, {{algorithm::eltwise_clip, 0.0f, 6.0f}}), 0.0f},
      {"Sigmoid a x y", dnnl.Eltwise(x, {{algorithm::eltwise_logistic}}), 0.0f, kSigmoidUlps},
      {"Tanh a x y", dnnl.Eltwise(x, {{algorithm::eltwise_tanh}}), 1.0f},
      {"HardSwish a x y 4 0", dnnl.Eltwise(x, {{algorithm::eltwise_hardswish}}), 0.0f},
      {"HardSigmoid a x y 4 0",
       dnnl.Eltwise(x, {{algorithm::eltwise_linear, 1.0f / 6.0f, 0.5f},
                        {algorithm::eltwise_clip, 0.0f, 1.0f}}),
       0.5f},
      {"ReluHardSigmoid a x y 4 0 8 0", ramp, 0.0f},
      {"ReluHardSwish a x y 4 0 8 0", ramp_times_x, 0.0f},
  };
  for (const auto& c : cases) {
    const std::vector<float> y = RunLine(c.line, 4, 0, x);
    for (size_t i = 0; i < x.size(); ++i) {
      // Equal values need no measuring. Zeros of opposite sign also compare equal and pass here.
      if (y[i] == c.want[i]) continue;
      EXPECT_LE(UlpError(y[i], c.want[i], c.floor), c.ulps) << c.line << " x " << x[i];
    }
  }
}

// A stored integer stands for its value divided by 2^fl. With a top of fl 5, 2 becomes 1.5 x 32 =
// 48, while 10 would be 320 and stops at 127. With fl 2, 0.75 gives 0.625 x 4 = 2.5, which rounds
// to 3. The int16 tops stop at 2047, well below the type's own limit: 3 at fl 10 would be 3072.
TEST(ActivationLayers, FixedPointTopsAndBottoms) {
  const struct {
    const char* line;
    std::int32_t type, fl;
    std::vector<float> x, y;
  } cases[] = {
      // Float bottom into an int8 top of fl 5.
      {"ReluHardSwish a x y 1 5 8 0", 4, 0, {2, 10, -2}, {48, 127, -16}},
      // int16 bottom of fl 8: 512 is 2.0, 2560 is 10.0.
      {"ReluHardSwish a x y 1 5 8 0", 2, 8, {512, 2560}, {48, 127}},
      // int8 bottoms: fl 4 holding 16 is 1.0, fl -2 holding 3 is 12.
      {"ReluHardSigmoid a x y 4 0 0 0", 1, 4, {16}, {0.625f}},
      {"ReluHardSigmoid a x y 4 0 0 0", 1, -2, {3}, {2.0f}},
      {"HardSigmoid a x y 1 2", 4, 0, {0.75f, 0}, {3, 2}},
      {"HardSwish a x y 2 10", 4, 0, {3, -3.5f}, {2047, 0}},
      {"HardSigmoid a x y 2 12", 4, 0, {2.9f}, {2047}},
      {"Sigmoid a x y", 1, 7, {0}, {0.5f}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Row(c.x.size()), c.type, c.fl, c.x);
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk) << c.line;
    std::vector<float> y;
    // The line decides the top's type, so the raw elements are read in that type and widened to
    // float. The comparison is exact, with no tolerance for rounding.
    switch (f.Top()->DataType()) {
      case 1: for (auto v : f.TopValues<std::int8_t>()) y.push_back(v); break;
      case 2: for (auto v : f.TopValues<std::int16_t>()) y.push_back(v); break;
      default: y = f.TopValues(); break;
    }
    EXPECT_EQ(y, c.y) << c.line;
  }
}

TEST(ActivationLayers, RampWithInt8TopOutOfPlace) {
  // In place an int8 top cannot share a float bottom's buffer: refused.
  LayerFixture f;
  f.AddBottom("x", Row(1), 4, 0, {1});
  // The trailing 1 asks for in place; with 0 the same line builds in the fixed-point cases above.
  // The refusal comes from Build, so Forward is never reached.
  EXPECT_EQ(f.Build("ReluHardSwish a x y 1 5 8 1"), kTypeMismatch);
}

TEST(ActivationLayers, ConvertedBottomIsScaledWhileRead) {
  for (const char* line : {"Sigmoid a x y", "Tanh a x y", "HardSwish a x y 4 0"}) {
    LayerFixture f;
    // Floats that carry int8 values: 64 at fl 7 stands for 64 / 128 = 0.5, the input that each
    // expected value below is worked out from.
    Blob* x = f.AddBottom("x", Row(1), 4, 7, {64});
    x->SetConvertedElemSize(1);
    ASSERT_EQ(f.Build(line), kOk);
    // The second run would show a bottom scaled in place: it would then read 0.5 and scale it by 1
    // / 128 again.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(f.layer->Forward(), kOk);
      const float y = f.TopValues()[0];
      // The first letter picks the formula: S for Sigmoid, T for Tanh, and otherwise HardSwish, x
      // (x + 3) / 6.
      const float want = line[0] == 'S'   ? 1.0f / (1.0f + std::exp(-0.5f))
                         : line[0] == 'T' ? static_cast<float>(std::tanh(0.5))
                                          : 0.5f * 3.5f / 6.0f;
      EXPECT_NEAR(y, want, 1e-6) << line;
      EXPECT_EQ(f.Values(x)[0], 64.0f) << line << ": the bottom is never written";
    }
  }
}

// Build accepts these type numbers, and the refusal comes from Forward. A caller therefore has to
// check both statuses.
TEST(ActivationLayers, UnsupportedTopType) {
  for (const char* line : {"HardSwish a x y 3", "HardSigmoid a x y 7", "ReluHardSwish a x y 3 0 8 0"}) {
    LayerFixture f;
    f.AddBottom("x", Row(2), 4, 0, {1, 2});
    ASSERT_EQ(f.Build(line), kOk) << line;
    EXPECT_EQ(f.layer->Forward(), kTypeMismatch) << line;
  }
}

TEST(ActivationLayers, ReluInPlaceAndOutOfPlace) {
  LayerFixture f;
  Blob* x = f.AddBottom("x", Row(3), 4, 0, {-1, 2, -3});
  // Without the trailing numbers Relu works in place, so it owns no output bytes and the bottom
  // itself changes.
  ASSERT_EQ(f.Build("Relu r x x"), kOk);
  EXPECT_EQ(f.layer->InPlace(), 1);
  EXPECT_EQ(f.layer->OutputBytes(), 0);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Values(x), (std::vector<float>{0, 2, 0}));
  // The store key is built from the top name x, not from the layer name r.
  EXPECT_EQ(f.store->GetBlob("x_output"), f.As<ReluLayer>().Top());

  LayerFixture g;
  Blob* y = g.AddBottom("x", Row(3), 4, 0, {-1, 2, -3});
  // The last 0 turns in place off: the top then owns three floats, 12 bytes, and the bottom keeps
  // its negative values.
  ASSERT_EQ(g.Build("Relu r x r 0 0"), kOk);
  EXPECT_EQ(g.layer->InPlace(), 0);
  EXPECT_EQ(g.layer->OutputBytes(), 12);
  ASSERT_EQ(g.layer->Forward(), kOk);
  EXPECT_EQ(g.TopValues(), (std::vector<float>{0, 2, 0}));
  EXPECT_EQ(g.Values(y), (std::vector<float>{-1, 2, -3}));

  // Integer data keeps its type and scale, and max_ is not applied to it.
  LayerFixture h;
  // 100 at fl 3 stands for 12.5, above the limit of 6 in the line, and still comes out as 100. The
  // negative value does become 0.
  Blob* z = h.AddBottom("x", Row(2), 1, 3, {100, -100});
  z->SetConvertedElemSize(1);
  ASSERT_EQ(h.Build("Relu r x r 6 0"), kOk);
  ASSERT_EQ(h.layer->Forward(), kOk);
  EXPECT_EQ(h.Top()->DataType(), 1);
  EXPECT_EQ(h.Top()->Fl(), 3);
  EXPECT_EQ(h.TopValues<std::int8_t>(), (std::vector<std::int8_t>{100, 0}));
}

// Forward is not called here: with a constant bottom the result is already there after Build. For
// the input 4, Relu keeps 4 and the ramp gives 4 / 8 + 0.5 = 1. The fifth character of the line, H
// or a space, tells the two apart.
TEST(ActivationLayers, InPlaceOverAConstantFolds) {
  for (const char* line : {"Relu r k r", "ReluHardSigmoid r k r"}) {
    LayerFixture f;
    Blob* k = f.AddBottom("k", Row(2), 4, 0, {-4, 4}, true);
    ASSERT_EQ(f.Build(line), kOk) << line;
    EXPECT_TRUE(f.layer->IsConstant());
    Blob* top = f.Top();
    // The top now reads the constant's buffer and keeps none of its own.
    EXPECT_EQ(top->Data(), k->Data());
    EXPECT_FALSE(top->IsAllocated());
    EXPECT_EQ(top->AllocFlag(), 1);
    EXPECT_EQ(f.Values(top)[1], line[4] == 'H' ? 1.0f : 4.0f);
  }
}

TEST(ActivationLayers, SigmoidBackward) {
  LayerFixture f;
  f.AddBottom("x", Row(2), 4, 0, {0, 2});
  ASSERT_EQ(f.Build("Sigmoid s x s"), kOk);
  auto& layer = f.As<SigmoidLayer>();
  // The gradient blob is stored among the weights under the bottom's name, x, followed by _diff.
  EXPECT_EQ(f.store->GetWeightBlob("x_diff"), layer.DiffBlob());
  EXPECT_EQ(layer.Top()->Owner(), &layer);
  layer.SetRequiresGrad(true);
  ASSERT_EQ(layer.Forward(), kOk);
  Blob dy;
  ASSERT_EQ(dy.AllocateZero(1, 1, 1, 2, 4, 0, 4, 0), kOk);
  // Two different seeds, so that a gradient which ignored dy would fail. The derivative is y (1 -
  // y): at x = 0 it is 0.5 x 0.5 = 0.25, times the seed 1; at x = 2 it is multiplied by 2.
  dy.DataAs<float>()[0] = 1.0f;
  dy.DataAs<float>()[1] = 2.0f;
  Status status = kOk;
  const std::vector<Edge> edges = layer.Backward({&dy}, &status);
  EXPECT_EQ(status, kOk);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].Gradient(), layer.DiffBlob());
  const float y1 = 1.0f / (1.0f + std::exp(-2.0f));
  EXPECT_EQ(f.Values(layer.DiffBlob())[0], 0.25f);
  EXPECT_FLOAT_EQ(f.Values(layer.DiffBlob())[1], 2.0f * y1 * (1.0f - y1));

  // A refused call returns no edges and gives its reason in status. Neither an empty list nor a
  // gradient of one element for a top of two is accepted.
  EXPECT_TRUE(layer.Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  Blob shorter;
  ASSERT_EQ(shorter.AllocateZero(1, 1, 1, 1, 4, 0, 4, 0), kOk);
  EXPECT_TRUE(layer.Backward({&shorter}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);

  LayerFixture g;
  // An int8 bottom runs forward but has no backward pass. dy still has the right two elements, so
  // the type alone causes the refusal.
  g.AddBottom("x", Row(2), 1, 0, {0, 2});
  ASSERT_EQ(g.Build("Sigmoid s x s"), kOk);
  g.layer->SetRequiresGrad(true);
  ASSERT_EQ(g.layer->Forward(), kOk);
  EXPECT_TRUE(g.layer->Backward({&dy}, &status).empty());
  EXPECT_EQ(status, kTypeMismatch);
}

}  // namespace
}  // namespace ferrolin
