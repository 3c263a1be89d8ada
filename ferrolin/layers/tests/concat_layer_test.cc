// The channel join ("Concat") and the any-axis join ("Concat2").
#include "ferrolin/layers/concat_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/net.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/concat2_layer.h"
#include "ferrolin/layers/tests/dnnl_reference.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// Bottom i holds 1000 i + its own flat index, so every top value says where
// it came from.
std::vector<float> Tagged(int i, Shape s) {
  // The cast comes first so that the whole product is computed as size_t. Tags stay unique across
  // bottoms while each holds at most 1000 values.
  std::vector<float> v(static_cast<size_t>(s.n) * s.h * s.w * s.c);
  for (size_t k = 0; k < v.size(); ++k) v[k] = 1000.0f * i + static_cast<float>(k);
  return v;
}

TEST(ConcatLayer, JoinsChannelsOfEveryPixel) {
  const struct {
    std::vector<std::int32_t> channels;
    std::int32_t batch, threads;
  } cases[] = {
      {{3, 5}, 1, 1},       {{3, 5, 2}, 1, 1}, {{8, 12}, 1, 1},
      {{9, 3, 16}, 1, 1},   {{3, 5}, 2, 4},    {{8, 3, 2}, 2, 4},
  };
  for (const auto& c : cases) {
    // Declared before the fixture and so destroyed after it, which keeps the net alive as long as
    // the layer that is given its address.
    Net net;
    net.SetNumThreads(c.threads);
    LayerFixture f;
    std::string line = "Concat cat " + std::to_string(c.channels.size());
    std::int32_t total = 0;
    for (size_t i = 0; i < c.channels.size(); ++i) {
      const Shape s{c.batch, 4, 4, c.channels[i]};
      f.AddBottom("b" + std::to_string(i), s, 4, 0, Tagged(static_cast<int>(i), s));
      line += " b" + std::to_string(i);
      total += c.channels[i];
    }
    line += " cat 4 0";
    ASSERT_EQ(f.Build(line), kOk) << line;
    // The thread count reaches the layer through the net, so the net is attached before Forward.
    f.layer->SetNet(&net);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const Blob* top = f.Top();
    ASSERT_EQ(top->Channel(), total);
    ASSERT_EQ(top->Num(), c.batch);
    const std::vector<float> y = f.TopValues();
    // Each item has 4 x 4 = 16 pixels, and p counts them across the batch.
    for (std::int32_t p = 0; p < c.batch * 16; ++p) {
      // k runs over the channels of the top while j restarts for each bottom. With channels {3,
      // 5}, pixel 1 and k = 4 fall on bottom 1, j = 1, so y[12] must be 1000 + 5 + 1 = 1006.
      std::int32_t k = 0;
      for (size_t i = 0; i < c.channels.size(); ++i) {
        for (std::int32_t j = 0; j < c.channels[i]; ++j, ++k) {
          ASSERT_EQ(y[p * total + k], 1000.0f * i + p * c.channels[i] + j)
              << line << " pixel " << p << " channel " << k;
        }
      }
    }
  }
}

TEST(ConcatLayer, EqualsOneDnnConcat) {
  const std::vector<std::int32_t> channels = {3, 16, 5, 9};
  LayerFixture f;
  std::vector<std::vector<float>> data;
  std::string line = "Concat cat 4";
  for (size_t i = 0; i < channels.size(); ++i) {
    const Shape s{2, 3, 5, channels[i]};
    data.push_back(Tagged(static_cast<int>(i), s));
    f.AddBottom("b" + std::to_string(i), s, 4, 0, data.back());
    line += " b" + std::to_string(i);
  }
  ASSERT_EQ(f.Build(line + " cat 4 0"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  std::vector<ferrolin_test::DnnlReference::Tensor> inputs;
  // The tensors point into data, so they are built in a second loop: a push_back that reallocates
  // would leave earlier addresses dangling.
  for (size_t i = 0; i < channels.size(); ++i) inputs.push_back({2, 3, 5, channels[i], &data[i]});
  // A join just copies values, so the two results must be equal to the bit, without a tolerance.
  EXPECT_EQ(f.TopValues(), ferrolin_test::DnnlReference().ConcatChannels(inputs));
}

// Raising fl from 2 to 4 multiplies by 4, so 3 becomes 12, and an equal fl leaves 5 alone.
// Lowering it from 6 to 4 divides by 4, but the expected result for 10 is 2.625, not the plain
// 2.5.
TEST(ConcatLayer, DeclaredIntegerTypeRescalesFloats) {
  const struct { std::int32_t bottom_fl, top_fl; float x, want; } cases[] = {
      {6, 4, 10.0f, 2.625f}, {2, 4, 3.0f, 12.0f}, {4, 4, 5.0f, 5.0f},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {2, 1, 1, 1}, 4, c.bottom_fl, {c.x, c.x});
    ASSERT_EQ(f.Build("Concat cat 1 a cat 1 " + std::to_string(c.top_fl)), kOk);
    // The top still stores floats; this mark says that they carry one-byte fixed-point values.
    EXPECT_EQ(f.Top()->ConvertedElemSize(), 1);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), (std::vector<float>{c.want, c.want}));
  }
}

TEST(ConcatLayer, IntegerJoinMovesFractionBits) {
  LayerFixture f;
  Blob* a = f.AddBottom("a", {1, 1, 1, 2}, 1, 3, {100, -100});
  Blob* b = f.AddBottom("b", {1, 1, 1, 2}, 1, 5, {5, -5});
  Blob top;
  ASSERT_EQ(top.AllocateZero(1, 1, 1, 4, 1, 4, 4, 0), kOk);
  ASSERT_EQ(ConcatFixed({a, b}, &top), kOk);
  // Going from fl 3 to 4 doubles: 200 and -200 stop at 127 and -128. Going from fl 5 to 4 halves:
  // 2.5 becomes 3 and -2.5 becomes -2, so halves round upwards.
  EXPECT_EQ(f.Values<std::int8_t>(&top), (std::vector<std::int8_t>{127, -128, 3, -2}));

  Blob* c = f.AddBottom("c", {1, 1, 1, 2}, 2, 0, {1500, -1500});
  Blob wide;
  ASSERT_EQ(wide.AllocateZero(1, 1, 1, 2, 2, 1, 4, 0), kOk);
  ASSERT_EQ(ConcatFixed({c}, &wide), kOk);
  // 1500 doubles to 3000 and stops at 2047. The int16 range is symmetric here, unlike the int8 one
  // with its -128.
  EXPECT_EQ(f.Values<std::int16_t>(&wide), (std::vector<std::int16_t>{2047, -2047}));
  // One join cannot mix int8 and int16 bottoms.
  EXPECT_EQ(ConcatFixed({a, c}, &top), kTypeMismatch);
}

// The first bottom is 1 x 4 x 4 x 3. The second may differ in channels, but a different batch,
// height, width or type is refused.
TEST(ConcatLayer, RefusesBottomsThatDoNotLineUp) {
  const struct { Shape second; std::int32_t type; Status want; } cases[] = {
      {{1, 4, 4, 5}, 4, kOk},
      {{2, 4, 4, 5}, 4, kSizeMismatch},
      {{1, 3, 4, 5}, 4, kSizeMismatch},
      {{1, 4, 2, 5}, 4, kSizeMismatch},
      {{1, 4, 4, 5}, 1, kTypeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {1, 4, 4, 3}, 4, 0, {});
    f.AddBottom("b", c.second, c.type, 0, {});
    EXPECT_EQ(f.Build("Concat cat 2 a b cat 4 0"), c.want);
  }
  // A negative count, zero and a count far beyond the names that follow end in the same status and
  // the same message.
  for (const char* line : {"Concat cat -1 a cat 4 0", "Concat cat 0 cat 4 0",
                           "Concat cat 99999999 a cat 4 0"}) {
    LayerFixture f;
    f.AddBottom("a", {1, 4, 4, 3}, 4, 0, {});
    ferrolin_test::DiagCapture capture;
    EXPECT_EQ(f.Build(line), kSizeMismatch) << line;
    EXPECT_EQ(capture.text(), "cat concat bottom count error\n");
  }
}

TEST(ConcatLayer, ConstantBottomsFold) {
  LayerFixture f;
  f.AddBottom("a", {1, 1, 1, 1}, 4, 0, {1}, true);
  f.AddBottom("b", {1, 1, 1, 2}, 4, 0, {2, 3}, true);
  // No Forward follows: with constant bottoms Build itself does the join, and the top is already
  // filled with three floats, 12 bytes.
  ASSERT_EQ(f.Build("Concat cat 2 a b cat 4 0"), kOk);
  EXPECT_TRUE(f.layer->IsConstant());
  EXPECT_EQ(f.layer->OutputBytes(), 12);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{1, 2, 3}));
}

TEST(ConcatLayer, BackwardSplitsTheGradientByChannels) {
  LayerFixture f;
  f.AddBottom("a", {1, 2, 2, 3}, 4, 0, {});
  f.AddBottom("b", {1, 2, 2, 5}, 4, 0, {});
  ASSERT_EQ(f.Build("Concat cat 2 a b cat 4 0"), kOk);
  Blob dy;
  ASSERT_EQ(dy.AllocateZero(1, 2, 2, 8, 4, 0, 4, 0), kOk);
  // Each gradient value equals its own index, so pixel p starts at 8p. The first three channels go
  // to a and the next five to b: for pixel 1, ga[3] is 8 and gb[5] is 11.
  for (int i = 0; i < 32; ++i) dy.DataAs<float>()[i] = static_cast<float>(i);
  // Starts as an error so that the kOk below must have been written by Backward.
  Status status = kNotFound;
  const std::vector<Edge> edges = f.layer->Backward({&dy}, &status);
  EXPECT_EQ(status, kOk);
  ASSERT_EQ(edges.size(), 2u);
  auto& layer = f.As<ConcatLayer>();
  const std::vector<float> ga = f.Values(layer.BottomGradient(0));
  const std::vector<float> gb = f.Values(layer.BottomGradient(1));
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ga[p * 3 + k], p * 8 + k);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(gb[p * 5 + k], p * 8 + 3 + k);
  }
  EXPECT_TRUE(f.layer->Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  // The shape is right and the elements are one byte wide, so the type alone is refused.
  Blob ints;
  ASSERT_EQ(ints.AllocateZero(1, 2, 2, 8, 1, 0, 4, 0), kOk);
  EXPECT_TRUE(f.layer->Backward({&ints}, &status).empty());
  EXPECT_EQ(status, kTypeMismatch);
}

TEST(Concat2Layer, JoinsAlongTheAxis) {
  {
    LayerFixture f;
    f.AddBottom("a", {2, 1, 1, 2}, 4, 0, Tagged(0, {2, 1, 1, 2}));
    f.AddBottom("b", {3, 1, 1, 2}, 4, 0, Tagged(1, {3, 1, 1, 2}));
    // The number after the layer name is the axis, and 0 joins batch items: 2 + 3 = 5 items of two
    // values, one bottom after the other.
    ASSERT_EQ(f.Build("Concat2 c 0 2 a b c 4 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.Top()->Num(), 5);
    EXPECT_EQ(f.TopValues(), (std::vector<float>{0, 1, 2, 3, 1000, 1001, 1002, 1003, 1004, 1005}));
  }
  {
    LayerFixture f;
    f.AddBottom("a", {2, 4, 1, 1}, 4, 0, Tagged(0, {2, 4, 1, 1}));
    f.AddBottom("b", {2, 6, 1, 1}, 4, 0, Tagged(1, {2, 6, 1, 1}));
    // Axis 2 is the height. Each item of the top holds four rows from a and then six from b, so
    // the second item starts at y[10] with a's value 4 and goes on at y[14] with 1006.
    ASSERT_EQ(f.Build("Concat2 c 2 2 a b c 4 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.Top()->Height(), 10);
    const std::vector<float> y = f.TopValues();
    for (int n = 0; n < 2; ++n) {
      for (int r = 0; r < 4; ++r) EXPECT_EQ(y[n * 10 + r], n * 4 + r);
      for (int r = 0; r < 6; ++r) EXPECT_EQ(y[n * 10 + 4 + r], 1000 + n * 6 + r);
    }
  }
  // Axis 1 is the channel and axis 3 the width. Joining channels interleaves the bottoms at every
  // pixel, one value from a and then three from b. Joining widths with a height of 1 puts the
  // whole of a before b.
  for (int axis : {1, 3}) {
    LayerFixture f;
    const Shape sa = axis == 1 ? Shape{1, 2, 1, 1} : Shape{1, 1, 1, 2};
    const Shape sb = axis == 1 ? Shape{1, 2, 1, 3} : Shape{1, 1, 3, 2};
    f.AddBottom("a", sa, 4, 0, Tagged(0, sa));
    f.AddBottom("b", sb, 4, 0, Tagged(1, sb));
    ASSERT_EQ(f.Build("Concat2 c " + std::to_string(axis) + " 2 a b c 4 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> want =
        axis == 1 ? std::vector<float>{0, 1000, 1001, 1002, 1, 1003, 1004, 1005}
                  : std::vector<float>{0, 1, 1000, 1001, 1002, 1003, 1004, 1005};
    EXPECT_EQ(f.TopValues(), want) << "axis " << axis;
  }
}

// An axis outside 0 to 3 is reported as a type mismatch, not a size mismatch. The second bottom
// with 3 channels against 2 fails on axes 0 and 3, where channels must agree, and passes on axis
// 1, where they are joined.
TEST(Concat2Layer, RefusesBadAxesAndShapes) {
  const struct { const char* line; Shape second; Status want; } cases[] = {
      {"Concat2 c 5 2 a b c 4 0", {1, 1, 1, 2}, kTypeMismatch},
      {"Concat2 c -1 2 a b c 4 0", {1, 1, 1, 2}, kTypeMismatch},
      {"Concat2 c 0 2 a b c 4 0", {1, 1, 1, 3}, kSizeMismatch},
      {"Concat2 c 3 2 a b c 4 0", {1, 1, 1, 3}, kSizeMismatch},
      {"Concat2 c 1 2 a b c 4 0", {1, 1, 1, 3}, kOk},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {1, 1, 1, 2}, 4, 0, {});
    f.AddBottom("b", c.second, 4, 0, {});
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
  }
}

}  // namespace
}  // namespace ferrolin
