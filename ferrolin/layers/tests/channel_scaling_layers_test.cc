// The Fusion (add) and SEScale (multiply) layers that apply one row of C
// values per batch item to every position of a feature map.
#include <gtest/gtest.h>

#include <vector>

#include "ferrolin/layers/fusion_layer.h"
#include "ferrolin/layers/se_scale_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// With both bottoms and the top at fl 4 the integers add directly: 40 + 8 = 48, while 120 + 10
// stops at 127. The trailing 1 applies a ReLU, which turns -3 into 0. The int16 sums stop at 2047
// on either side. Into a float top, 6 at fl 2 and 1 at fl 1 give 1.5 + 0.5 = 2.
TEST(FusionLayer, AddsAndSaturates) {
  const struct {
    const char* line;
    std::int32_t type, fa, fb;
    float a, b, want;
  } cases[] = {
      {"Fusion f a v f 1 4", 1, 4, 4, 40, 8, 48},
      {"Fusion f a v f 1 4", 1, 4, 4, 120, 10, 127},
      {"Fusion f a v f 1 0 0", 1, 0, 0, -5, 2, -3},
      {"Fusion f a v f 1 0 1", 1, 0, 0, -5, 2, 0},
      {"Fusion f a v f 2 0", 2, 0, 0, -2000, -1000, -2047},
      {"Fusion f a v f 2 0 1", 2, 0, 0, 2000, 1000, 2047},
      {"Fusion f a v f 4 0", 1, 2, 1, 6, 1, 2.0f},
      {"Fusion f a v f 4 0", 4, 3, 5, 1.5f, 2.25f, 3.75f},  // floats add plainly
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {1, 1, 1, 1}, c.type, c.fa, {c.a});
    f.AddBottom("v", {1, 1, 1, 1}, c.type, c.fb, {c.b});
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    float got = 0;
    switch (f.Top()->DataType()) {
      case 1: got = f.TopValues<std::int8_t>()[0]; break;
      case 2: got = f.TopValues<std::int16_t>()[0]; break;
      default: got = f.TopValues()[0]; break;
    }
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST(FusionLayer, PublishesUnderTheLayerName) {
  LayerFixture f;
  f.AddBottom("a", {1, 1, 1, 1}, 4, 0, {1});
  f.AddBottom("v", {1, 1, 1, 1}, 4, 0, {1});
  ASSERT_EQ(f.Build("Fusion fu a v out 4 0"), kOk);
  EXPECT_NE(f.store->GetBlob("fu_output"), nullptr);
  // The declared top name, out, gets no entry of its own.
  EXPECT_EQ(f.store->GetBlob("out_output"), nullptr);
}

// The map is 2 x 1 x 3 x 4, so the vector must be 2 x 1 x 1 x 4: the same batch and channels and a
// single position. Both bottoms must share a type. An integer top needs bottoms of its own type,
// while Fusion into a float top also takes int8.
TEST(ChannelScalingLayers, RefuseVectorsAndTypesThatDoNotFit) {
  const struct {
    const char* line;
    std::int32_t ta;
    Shape sv;
    std::int32_t tv;
    Status want;
  } cases[] = {
      {"Fusion f a v f 4 0", 4, {2, 1, 1, 4}, 4, kOk},
      {"Fusion f a v f 4 0", 4, {2, 1, 1, 3}, 4, kSizeMismatch},
      {"Fusion f a v f 4 0", 4, {1, 1, 1, 4}, 4, kSizeMismatch},
      {"Fusion f a v f 4 0", 4, {2, 3, 1, 4}, 4, kSizeMismatch},
      {"Fusion f a v f 4 0", 4, {2, 1, 1, 4}, 1, kTypeMismatch},
      {"Fusion f a v f 1 0", 4, {2, 1, 1, 4}, 4, kTypeMismatch},
      {"Fusion f a v f 2 0", 1, {2, 1, 1, 4}, 1, kTypeMismatch},
      {"Fusion f a v f 4 0", 1, {2, 1, 1, 4}, 1, kOk},
      {"SEScale s a v s 4 0", 4, {2, 1, 1, 4}, 4, kOk},
      {"SEScale s a v s 4 0", 4, {2, 1, 3, 4}, 4, kSizeMismatch},
      {"SEScale s a v s 1 0", 4, {2, 1, 1, 4}, 4, kTypeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {2, 1, 3, 4}, c.ta, 0, {});
    f.AddBottom("v", c.sv, c.tv, 0, {});
    EXPECT_EQ(f.Build(c.line), c.want) << c.line << " vector " << c.sv.n << "x" << c.sv.h << "x"
                                       << c.sv.w << "x" << c.sv.c;
  }
}

TEST(SEScaleLayer, EachBatchItemUsesItsOwnRow) {
  LayerFixture f;
  std::vector<float> map(2 * 3 * 4, 1.0f);
  // The one negative input: -1 x 1 is cut to 0 by the ReLU that the trailing 1 in the line turns
  // on.
  map[0] = -1.0f;
  f.AddBottom("a", {2, 1, 3, 4}, 4, 0, map);
  f.AddBottom("v", {2, 1, 1, 4}, 4, 0, {1, 2, 3, 4, 10, 20, 30, 40});
  ASSERT_EQ(f.Build("SEScale s a v s 4 0 1"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> y = f.TopValues();
  EXPECT_EQ(y[0], 0.0f);  // ReLU
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < 4; ++k) {
      // Leaves out element 0 of the first item, which was checked above.
      if (p + k > 0) {
        EXPECT_EQ(y[p * 4 + k], k + 1.0f);
      }
      // The second item starts at 3 x 4 = 12 and must show 10 to 40; reusing the first item's row
      // would give 1 to 4.
      EXPECT_EQ(y[12 + p * 4 + k], 10.0f * (k + 1));
    }
  }

  LayerFixture g;
  g.AddBottom("a", {1, 1, 1, 2}, 1, 0, {3, 4});
  g.AddBottom("v", {1, 1, 1, 2}, 1, 0, {3, 4});
  ASSERT_EQ(g.Build("SEScale s a v s 4 0"), kOk);
  // A marker value: Build accepts int8 bottoms with a float top, but Forward must refuse them and
  // leave the top untouched.
  g.Top()->DataAs<float>()[0] = 42.0f;
  EXPECT_EQ(g.layer->Forward(), kTypeMismatch);
  EXPECT_EQ(g.TopValues()[0], 42.0f);
}

}  // namespace
}  // namespace ferrolin
