/*
 * Exercises rules shared by several layer types, together with two fixed-point helper templates.
 * The parsing cases drive a bare layer through ParseParam; the others add bottoms to a
 * LayerFixture first and then Build the layer from its text line, because Build looks the bottoms
 * up by name. A DiagCapture has to exist before the call whose printed text is checked, and that
 * text is compared whole, newline included.
 */
#include "ferrolin/layers/layer_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/eltwise_layer.h"
#include "ferrolin/layers/relu_hard_swish_layer.h"
#include "ferrolin/layers/relu_layer.h"
#include "ferrolin/layers/sigmoid_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;

TEST(LayerProtocolLine, GuardedReads) {
  const struct {
    const char* line;
    std::int32_t top_type, top_fl, hard_max, in_place;
  } cases[] = {
      {"ReluHardSwish r x y", 4, 0, 8, 1},              // short line keeps defaults
      {"ReluHardSwish r x y 1 5 6 0 9 9 9", 1, 5, 6, 0},  // extra words ignored
      {"ReluHardSwish r x y abc 2 3", 2, 3, 8, 1},       // a word is skipped, next number read
      {"ReluHardSwish r x y 1 5 abc", 1, 5, 0, 1},       // a word with no number after it reads 0
  };
  for (const auto& c : cases) {
    // A fresh layer for each case, since the short line expects the defaults (8 and 1) that an
    // earlier parse could have overwritten.
    ReluHardSwishLayer layer;
    EXPECT_EQ(layer.ParseParam(c.line), kOk);
    EXPECT_EQ(layer.TopType(), c.top_type) << c.line;
    EXPECT_EQ(layer.HardMax(), c.hard_max) << c.line;
    EXPECT_EQ(layer.InPlace(), c.in_place) << c.line;
  }
  ReluHardSwishLayer tabbed;
  // Words are split at spaces alone, so the tab stays inside the bottom name and z becomes the
  // top.
  tabbed.ParseParam("ReluHardSwish r x\ty z");
  EXPECT_EQ(tabbed.BottomNames(), "x\ty");
  EXPECT_EQ(tabbed.TopNames(), "z");
}

TEST(LayerProtocolBind, MissingBottomMessages) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"Sigmoid s nope s", "Can not find layer name = nope !!!\n"},
      {"Relu r nope r", "r can not find layer name = nope !!!\n"},
      {"Eltwise e a nope e 4 0", "Can not find layer name = nope !!!\n"},
      {"Concat c 2 a nope c 4 0", "c concat bottom error name = nope\n"},
      {"Concat2 c 1 2 a nope c 4 0", "c concat2 bottom error name = nope\n"},
      {"Sigmoid s", "Can not find layer name =  !!!\n"},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    // Only "a" exists, so the layers with two bottoms resolve their first name and have to fail on
    // the second one.
    f.AddBottom("a", {}, 4, 0, {1});
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), kNotFound) << c.line;
    EXPECT_EQ(capture.text(), c.message) << c.line;
  }
}

TEST(LayerProtocolBind, ConstantBottomsFold) {
  LayerFixture f;
  f.AddBottom("a", {1, 1, 1, 3}, 4, 0, {1, 2, 3}, true);
  f.AddBottom("b", {1, 1, 1, 3}, 4, 0, {10, 20, 30}, true);
  // With both bottoms constant, Build alone has to leave the sums in the top (1 + 10 = 11); no
  // Forward is called here.
  ASSERT_EQ(f.Build("Eltwise e a b e 4 0 0"), kOk);
  EXPECT_TRUE(f.layer->IsConstant());
  EXPECT_EQ(f.Top()->AllocFlag(), 1);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{11, 22, 33}));

  // A sigmoid over a folded top is run like any layer.
  LayerFixture g;
  g.AddBottom("e", {1, 1, 1, 1}, 4, 0, {0}, true);
  ASSERT_EQ(g.Build("Sigmoid s e s"), kOk);
  EXPECT_FALSE(g.layer->IsConstant());
  // The top still holds zero after Build; Forward then writes 1 / (1 + e^0) = 0.5.
  EXPECT_EQ(g.TopValues()[0], 0.0f);
  ASSERT_EQ(g.layer->Forward(), kOk);
  EXPECT_EQ(g.TopValues()[0], 0.5f);
}

TEST(LayerProtocolCheck, FirstFailedConditionIsPrinted) {
  LayerFixture f;
  f.AddBottom("x", {}, 4, 0, {1});
  // Type 3 is none of 1, 2 and 4, yet Build succeeds: it is CheckParam that prints the source text
  // of the failed condition.
  ASSERT_EQ(f.Build("HardSwish h x h 3"), kOk);
  DiagCapture capture;
  f.layer->CheckParam();
  EXPECT_EQ(capture.text(),
            "h parameters error in top_type_ == 1 || top_type_ == 2 || top_type_ == 4\n");
  capture.Clear();
  LayerFixture g;
  // Bottom type 1 with a maximum of 6 fails both halves of the condition: the type is not 4 and
  // the maximum is not 0.
  g.AddBottom("x", {}, 1, 0, {1});
  ASSERT_EQ(g.Build("Relu r x r 6"), kOk);
  g.layer->CheckParam();
  EXPECT_EQ(capture.text(), "r parameters error in (max_ != 0 && type == 4) || max_ == 0\n");
}

// Halves round towards plus infinity, so 2.5 gives 3 and -2.5 gives -2. The int8 result is held to
// -128..127, but the int16 one to the symmetric range -2047..2047, well inside the type. NaN
// becomes 0.
TEST(LayerProtocolFixedPoint, WriteRoundsHalfUpAndSaturates) {
  const struct {
    float scaled;
    std::int32_t int8, int16;
  } cases[] = {
      {2.5f, 3, 3},      {-2.5f, -2, -2},     {126.6f, 127, 127},  {300.0f, 127, 300},
      {-300.0f, -128, -300}, {5000.0f, 127, 2047}, {-5000.0f, -128, -2047},
      {3e9f, 127, 2047}, {-3e9f, -128, -2047}, {std::numeric_limits<float>::infinity(), 127, 2047},
      {std::nanf(""), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteFixed<std::int8_t>(c.scaled), c.int8) << c.scaled;
    EXPECT_EQ(WriteFixed<std::int16_t>(c.scaled), c.int16) << c.scaled;
  }
  // Converting a float beyond the int32 range is undefined in C++, so the rounding has to clamp
  // instead.
  EXPECT_EQ(RoundHalfUp(1e12f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(RoundHalfUp(-1e12f), std::numeric_limits<std::int32_t>::min());
}

// A positive d multiplies by 2^d and saturates: 100 with d 1 is 200, which int8 holds as 127. A
// negative d divides and rounds half up: 5 / 2 = 2.5 gives 3, -2.5 gives -2. A distance of 40
// exceeds the 32-bit width, where a plain shift is undefined, and still has to give the limit or
// 0.
TEST(LayerProtocolFixedPoint, ShiftMovesFractionBits) {
  const struct {
    std::int32_t t, d, int8, int16;
  } cases[] = {
      {100, 1, 127, 200},  {-100, 1, -128, -200}, {5, -1, 3, 3},     {-5, -1, -2, -2},
      {1500, 1, 127, 2047}, {-1500, 1, -128, -2047}, {7, 0, 7, 7},    {1, 40, 127, 2047},
      {-1, 40, -128, -2047}, {100, -40, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShiftFixed<std::int8_t>(c.t, c.d), c.int8) << c.t << " " << c.d;
    EXPECT_EQ(ShiftFixed<std::int16_t>(c.t, c.d), c.int16) << c.t << " " << c.d;
  }
}

TEST(LayerProtocolDispatch, UnknownTypesWriteNothing) {
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 2}, 4, 0, {-8, 1});
  ASSERT_EQ(f.Build("HardSigmoid h x h 4 0"), kOk);
  // The bottom is retyped after Build, so the layer has already been set up for floats and the
  // refusal must come from Forward itself.
  Blob* bottom = f.bottoms[0].get();
  bottom->Reshape(1, 1, 1, 2, 3, 0, 4, 0);  // data type 3: no kernel
  EXPECT_EQ(f.layer->Forward(), kTypeMismatch);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{0, 0}));
  // Sigmoid answers 0 there and writes nothing either.
  LayerFixture g;
  // The sigmoid of 3 is about 0.95, so a top that is still zero shows that nothing was computed.
  g.AddBottom("x", {1, 1, 1, 2}, 4, 0, {3, 3});
  ASSERT_EQ(g.Build("Sigmoid s x s"), kOk);
  g.bottoms[0]->Reshape(1, 1, 1, 2, 3, 0, 4, 0);
  EXPECT_EQ(g.layer->Forward(), kOk);
  EXPECT_EQ(g.TopValues(), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace ferrolin
