// The element-wise sum and product layers over hand-made bottoms.
#include "ferrolin/layers/eltwise_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ferrolin/layers/eltwise_prod_layer.h"
#include "ferrolin/layers/tests/dnnl_reference.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// One pixel with n channels, so the n values lie next to each other.
Shape Row(size_t n) { return Shape{1, 1, 1, static_cast<std::int32_t>(n)}; }

TEST(EltwiseLayerLine, ReluSwitchDefaultsOn) {
  // The switch is the last number of the line. Without it the relu is on, also when the type and
  // fraction length are left out, as in the fifth row.
  const struct { const char* line; bool relu; } cases[] = {
      {"Eltwise e a b e 4 0", true}, {"Eltwise e a b e 4 0 0", false},
      {"EltwiseProd e a b e 4 0", true}, {"EltwiseProd e a b e 4 0 0", false},
      {"Eltwise e a b e", true},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    // Sum and product of -3 and 1 are both negative, -2 and -3, so an active relu shows as 0.
    f.AddBottom("a", Row(1), 4, 0, {-3});
    f.AddBottom("b", Row(1), 4, 0, {1});
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    EXPECT_EQ(f.As<PairInputLayer>().WithRelu(), c.relu) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    // "Eltwise" has seven letters, so character 7 is a space for the sum and a P for the product.
    EXPECT_EQ(f.TopValues()[0], c.relu ? 0.0f : (c.line[7] == 'P' ? -3.0f : -2.0f)) << c.line;
  }
}

TEST(EltwiseLayerSum, Dequantises) {
  // A bottom value counts as value * 2^-fl: 64 / 128 + 32 / 64 = 1 in the first row, 256 / 256 + 2
  // = 3 in the second, and float bottoms scale too, 1 / 2 + 4 / 4 = 1.5 in the fourth. In the last
  // row a top of type 1 with fl 5 turns 1 + 2 into 3 * 32 = 96.
  const struct {
    const char* line;
    std::int32_t type, fa, fb;
    float a, b, want;
  } cases[] = {
      {"Eltwise e a b e 4 0 0", 1, 7, 6, 64, 32, 1.0f},
      {"Eltwise e a b e 4 3 0", 2, 8, 0, 256, 2, 3.0f},  // integer tops ignore the top's fl
      {"Eltwise e a b e 4 0 0", 4, 0, 0, 1.25f, 2.5f, 3.75f},
      {"Eltwise e a b e 4 0 0", 4, 1, 2, 1.0f, 4.0f, 1.5f},
      {"Eltwise e a b e 1 5 0", 4, 0, 0, 1.0f, 2.0f, 96.0f},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", Row(1), c.type, c.fa, {c.a});
    f.AddBottom("b", Row(1), c.type, c.fb, {c.b});
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    // The stored top is float even when its line asks for type 1, as the last row does.
    EXPECT_EQ(f.Top()->DataType(), 4);
    EXPECT_EQ(f.TopValues()[0], c.want) << c.line;
  }
}

TEST(EltwiseLayerSum, BlockPathAndTailAgreeWithTheFormula) {
  // 37 is 32 + 5, so with blocks of 8, 16 or 32 floats the last five elements are left to the
  // tail.
  const int n = 37;
  std::vector<float> a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = 0.37f * static_cast<float>(i) - 5.1f;
    b[i] = 1.3f - 0.11f * static_cast<float>(i * i % 17);
  }
  LayerFixture f;
  f.AddBottom("a", Row(n), 4, 3, a);
  f.AddBottom("b", Row(n), 4, 1, b);
  ASSERT_EQ(f.Build("Eltwise e a b e 1 5 1"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> y = f.TopValues();
  for (int i = 0; i < n; ++i) {
    // Fraction lengths 3, 1 and 5 become the factors 1/8, 1/2 and 32. Powers of two scale these
    // values exactly, so the addition is the step that rounds and the result can be compared bit
    // for bit.
    float want = ((a[i] * 0.125f) + (b[i] * 0.5f)) * 32.0f;
    if (want < 0) want = 0;
    // Comparing bytes is stricter than ==, as it also tells -0 from +0.
    EXPECT_EQ(std::memcmp(&y[i], &want, 4), 0) << i;
  }
  // NaN: zero inside a block, NaN in the tail.
  f.bottoms[0]->DataAs<float>()[2] = std::nanf("");
  f.bottoms[0]->DataAs<float>()[34] = std::nanf("");
  // The bottoms are edited in place and the same layer runs again, without a new Build.
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues()[2], 0.0f);
  EXPECT_TRUE(std::isnan(f.TopValues()[34]));
}

TEST(EltwiseLayerSum, FloatSumAndProductEqualOneDnnBinary) {
  std::vector<float> a(101), b(101);
  for (int i = 0; i < 101; ++i) {
    a[i] = std::sin(0.3f * static_cast<float>(i)) * 7.0f;
    b[i] = std::cos(0.7f * static_cast<float>(i)) * 3.0f;
  }
  // This variable hides the namespace dnnl for plain uses, but lookup before :: ignores variables,
  // so dnnl::algorithm below still means oneDNN's.
  ferrolin_test::DnnlReference dnnl;
  for (const char* word : {"Eltwise", "EltwiseProd"}) {
    LayerFixture f;
    f.AddBottom("a", Row(a.size()), 4, 0, a);
    f.AddBottom("b", Row(b.size()), 4, 0, b);
    ASSERT_EQ(f.Build(std::string(word) + " e a b e 4 0 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const dnnl::algorithm alg =
        word[7] == 'P' ? dnnl::algorithm::binary_mul : dnnl::algorithm::binary_add;
    // With fl 0 and no relu each output is a single IEEE addition or multiplication, rounded the
    // same way on both sides, so no tolerance is needed.
    EXPECT_EQ(f.TopValues(), dnnl.Binary(alg, a, b)) << word;
  }
}

TEST(EltwiseLayerSum, MismatchedBottomsAreRefused) {
  // Against a row of three floats. The third row also holds three values but along the height, so
  // equal counts are not enough: the shapes themselves must match.
  const struct {
    const char* word;
    Shape sb;
    std::int32_t tb;
    Status want;
  } cases[] = {
      {"Eltwise", {1, 1, 1, 3}, 1, kTypeMismatch},
      {"Eltwise", {1, 1, 1, 2}, 4, kSizeMismatch},
      {"Eltwise", {1, 3, 1, 1}, 4, kSizeMismatch},
      {"EltwiseProd", {1, 1, 1, 2}, 4, kSizeMismatch},
      {"EltwiseProd", {1, 1, 1, 3}, 2, kTypeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", Row(3), 4, 0, {1, 2, 3});
    f.AddBottom("b", c.sb, c.tb, 0, {1, 2, 3});
    EXPECT_EQ(f.Build(std::string(c.word) + " e a b e 4 0"), c.want) << c.word;
  }
}

TEST(EltwiseProdLayer, MultipliesFloatsOnly) {
  LayerFixture f;
  f.AddBottom("a", Row(3), 4, 1, {2, -4, 6});
  f.AddBottom("b", Row(3), 4, 0, {3, 1, 0.5f});
  ASSERT_EQ(f.Build("EltwiseProd p a b p 4 0 0"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  // The first bottom has fl 1 and is halved before the product: 1 * 3, -2 * 1 and 3 * 0.5.
  EXPECT_EQ(f.TopValues(), (std::vector<float>{3, -2, 1.5f}));

  LayerFixture g;
  g.AddBottom("a", Row(2), 1, 0, {2, 3});
  g.AddBottom("b", Row(2), 1, 0, {2, 3});
  ASSERT_EQ(g.Build("EltwiseProd p a b p 4 0 0"), kOk);
  // Two bottoms of type 1 agree with each other, so Build accepts them and it is Forward that
  // refuses. The marker 42 shows that the refusal leaves the top unwritten.
  g.Top()->DataAs<float>()[0] = 42.0f;
  EXPECT_EQ(g.layer->Forward(), kTypeMismatch);
  EXPECT_EQ(g.TopValues()[0], 42.0f);
}

}  // namespace
}  // namespace ferrolin
