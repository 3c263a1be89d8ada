// The normalisation layers: Normalization and SymMean over every batch item,
// BatchNormalization folded at load, InstanceNorm in place and in fixed
// point, LayerNorm over each of its axis codes, with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/bn_layer.h"
#include "ferrolin/layers/instance_norm_layer.h"
#include "ferrolin/layers/layer_norm_layer.h"
#include "ferrolin/layers/sym_mean_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;
using ferrolin_test::FloatBytes;
using ferrolin_test::Shape;

// The sizes have to match first, because the loop indexes both vectors by the length of got.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(NormalizationLayer, UnitLengthForEveryPositionOfEveryItem) {
  LayerFixture f;
  // Channels are adjacent in memory, so the values form pairs: (3, 4) has length 5 and becomes
  // (0.6, 0.8). The pair of zeros has length 0 and yields NaN, as the layer adds no epsilon.
  f.AddBottom("x", {2, 1, 2, 2}, 4, 0, {3, 4, 0, 0, 0, -2, 6, 8});
  ASSERT_EQ(f.Build("Normalization n x n 4 0"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> y = f.TopValues();
  EXPECT_NEAR(y[0], 0.6f, 1e-7f);
  EXPECT_NEAR(y[1], 0.8f, 1e-7f);
  EXPECT_TRUE(std::isnan(y[2]) && std::isnan(y[3]));
  // The second batch item.
  ExpectNear({y[4], y[5], y[6], y[7]}, {0, -1, 0.6f, 0.8f}, 1e-7f);

  LayerFixture g;
  // An int8 bottom is accepted by Build and refused only by Forward.
  g.AddBottom("x", {1, 1, 1, 2}, 1, 0, {3, 4});
  ASSERT_EQ(g.Build("Normalization n x n 4 0"), kOk);
  EXPECT_EQ(g.layer->Forward(), kTypeMismatch);
}

TEST(SymMeanLayer, SmallerOfTheRowAndColumnMaximaMeans) {
  const struct {
    std::vector<float> x;
    float want;
  } cases[] = {
      {{1, 0, 0, 1}, 1.0f},
      {{0.9f, 0.1f, 0.8f, 0.2f}, 0.55f},
      {{-1, -2, -3, -4}, 1.17549435e-38f},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 2, 2}, 4, 0, c.x);
    ASSERT_EQ(f.Build("SymMean L x t 4 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_FLOAT_EQ(f.TopValues()[0], c.want);
    // Published under the layer name, not the top name.
    EXPECT_NE(f.store->GetBlob("L_output"), nullptr);
    EXPECT_EQ(f.store->GetBlob("t_output"), nullptr);
  }
  // Every item of a batch, after the bottom grew past the first shape.
  LayerFixture f;
  Blob* x = f.AddBottom("x", {1, 1, 2, 2}, 4, 0, {1, 0, 0, 1});
  ASSERT_EQ(f.Build("SymMean L x t 4 0"), kOk);
  // The blob object stays the same while its shape grows, so the layer keeps its binding but still
  // holds sizes for the old shape.
  ASSERT_EQ(x->AllocateZero(2, 1, 3, 3, 4, 0, 4, 0), kOk);
  const float rows[18] = {0.9f, 0.1f, 0, 0.8f, 0.2f, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(x->Data(), rows, sizeof(rows));
  // The order matters: Setup recomputes the sizes, OutputBytes then reports the new need, and the
  // new arena must be handed over before Forward writes to it.
  ASSERT_EQ(f.layer->Setup(f.store), kOk);
  f.arena = std::make_unique<Blob>();
  ASSERT_EQ(f.arena->AllocateZero(1, 1, 1, f.layer->OutputBytes(), 1, 0, 4, 0), kOk);
  f.layer->SetOutputData(f.arena->Data());
  ASSERT_EQ(f.layer->Forward(), kOk);
  // Item 0: row maxima 0.9, 0.8, min -> (0.9 + 0.8 + m) / 3; columns 0.9, 0.2, m.
  const float m = std::numeric_limits<float>::min();
  // The column mean, about 0.367, is below the row mean of about 0.567. Item 1 is the identity
  // matrix, whose maxima are all 1.
  EXPECT_FLOAT_EQ(f.TopValues()[0], (0.9f + 0.2f + m) / 3);
  EXPECT_FLOAT_EQ(f.TopValues()[1], 1.0f);
}

TEST(SymMeanLayer, ParameterCheckReportsTheChannelCount) {
  LayerFixture f;
  // Three channels against 1 * 2 positions: Build accepts the shape, and the check reports it.
  f.AddBottom("x", {1, 1, 2, 3}, 4, 0, {});
  ASSERT_EQ(f.Build("SymMean L x t 4 0"), kOk);
  DiagCapture capture;
  f.layer->CheckParam();
  EXPECT_EQ(capture.text(),
            "L parameters error in bottom_blob_->Channel() == bottom_blob_->Height() * "
            "bottom_blob_->Width()\n");
}

// Head carries three words: the exponent of epsilon, the scale flag and the ReLU flag. The layer
// is always L, reading x and writing y.
std::string BnLine(const std::string& head, std::int32_t mean_type = 4, std::int32_t top_type = 4) {
  return "BatchNormalization L " + head + " " + std::to_string(mean_type) + " 0 4 0 4 0 4 0 " +
         std::to_string(top_type) + " 0 x y";
}

TEST(BNLayer, FoldsTheStatisticsAtLoad) {
  BNLayer parsed;
  // Epsilon is ten to the power of the parsed word, so -3 gives 0.001. A missing word reads as 0
  // and gives 1, not 0.
  parsed.ParseParam("BatchNormalization L -3");
  EXPECT_FLOAT_EQ(parsed.Epsilon(), 1e-3f);
  BNLayer plain;
  plain.ParseParam("BatchNormalization L");
  EXPECT_EQ(plain.Epsilon(), 1.0f);

  // Mean 1, variance 3, epsilon 1: multiplier 0.5, offset -0.5.
  LayerFixture f;
  f.AddBottom("x", {1, 1, 2, 1}, 4, 0, {3, -1});
  // The record holds the mean before the variance. They fold into one multiply and one add per
  // channel: 1 / sqrt(3 + 1) = 0.5 and -1 * 0.5 = -0.5. Forward then gives 3 * 0.5 - 0.5 = 1 and
  // -0.5 - 0.5 = -1.
  ASSERT_EQ(f.Build(BnLine("0 0 0"), FloatBytes({1, 3})), kOk);
  EXPECT_EQ(f.consumed, 8);
  EXPECT_EQ(f.As<BNLayer>().Multiplier()->DataAs<float>()[0], 0.5f);
  EXPECT_EQ(f.As<BNLayer>().Offset()->DataAs<float>()[0], -0.5f);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{1, -1}));

  // With scale and ReLU: gamma (1, 2), beta (-5, 0), mean 0, variance 0.
  LayerFixture r;
  r.AddBottom("x", {1, 1, 2, 2}, 4, 0, {3, 1, 10, -1});
  // With the scale flag, gamma and beta come ahead of the mean and variance, two floats each, so
  // 32 bytes are consumed. Variance 0 plus epsilon 1 leaves a multiplier of 1. Channel 0 gives 3 -
  // 5 = -2, cut to 0 by the ReLU, and 10 - 5 = 5; channel 1 gives 2 and -2, the latter also cut.
  ASSERT_EQ(r.Build(BnLine("0 1 1"), FloatBytes({1, 2, -5, 0, 0, 0, 0, 0})), kOk);
  EXPECT_EQ(r.consumed, 32);
  ASSERT_EQ(r.layer->Forward(), kOk);
  EXPECT_EQ(r.TopValues(), (std::vector<float>{0, 2, 5, 0}));

  // A constant bottom folds the layer: the top is computed in Setup.
  LayerFixture c;
  c.AddBottom("x", {1, 1, 1, 1}, 4, 0, {3}, true);
  ASSERT_EQ(c.Build(BnLine("0 0 0"), FloatBytes({1, 3})), kOk);
  EXPECT_TRUE(c.layer->IsConstant());
  EXPECT_EQ(c.TopValues()[0], 1.0f);
}

// An int8 bottom is found out only by Forward, while a mean type of 1, a top type of 2 or a record
// lacking the variance already stops Build and must print something. In rows where Build fails,
// the forward column is not looked at.
TEST(BNLayer, RefusesWhatItsKernelCannotRun) {
  const struct {
    std::int32_t bottom_type;
    std::string line;
    size_t floats;
    Status build, forward;
  } cases[] = {
      {1, BnLine("0 0 0"), 2, kOk, kTypeMismatch},
      {4, BnLine("0 0 0", 1), 2, kTypeMismatch, kOk},
      {4, BnLine("0 0 0", 4, 2), 2, kTypeMismatch, kOk},
      {4, BnLine("0 0 0"), 1, kSizeMismatch, kOk},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 1}, c.bottom_type, 0, {3});
    DiagCapture capture;
    ASSERT_EQ(f.Build(c.line, FloatBytes(std::vector<float>(c.floats, 1.0f))), c.build) << c.line;
    if (c.build == kOk) {
      EXPECT_EQ(f.layer->Forward(), c.forward) << c.line;
    } else {
      EXPECT_FALSE(capture.text().empty());
    }
  }
  LayerFixture m;
  DiagCapture capture;
  // No bottom was added, so the lookup of x fails and the message starts with the layer's name.
  EXPECT_EQ(m.Build(BnLine("0 0 0")), kNotFound);
  EXPECT_EQ(capture.text(), "L can not find layer name = x !!!\n");
}

TEST(InstanceNormLayer, NormalisesEachChannelInPlace) {
  LayerFixture f;
  Blob* x = f.AddBottom("x", {1, 2, 2, 2}, 4, 0, {1, 2, 2, 2, 3, 2, 4, 2});
  // The line stops after the top name, which leaves the layer in place. Without the scale flag it
  // reads nothing from the record.
  ASSERT_EQ(f.Build("InstanceNorm L 0 0 0 4 0 4 0 4 0 x y"), kOk);
  EXPECT_EQ(f.consumed, 0);
  // An in-place layer asks for no output memory; its top shares the bottom's data, so Forward
  // overwrites the input.
  EXPECT_EQ(f.layer->OutputBytes(), 0);
  EXPECT_EQ(f.layer->InPlace(), 1);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Top()->Data(), x->Data());
  // Channel 0: 1, 2, 3, 4 with epsilon 1 (deviation 1.5); channel 1 all 2.
  ExpectNear(f.Values(x), {-1, 0, -1.0f / 3, 0, 1.0f / 3, 0, 1, 0}, 1e-6f);

  LayerFixture e;
  e.AddBottom("x", {1, 1, 4, 1}, 4, 0, {2, 2, 2, 2});
  // Exponent -5 makes epsilon 0.00001. Equal values have zero variance, and this small positive
  // term keeps 0 / 0 from turning into NaN.
  ASSERT_EQ(e.Build("InstanceNorm L -5 0 0 4 0 4 0 4 0 x y"), kOk);
  ASSERT_EQ(e.layer->Forward(), kOk);
  EXPECT_EQ(e.Values(e.Top()), (std::vector<float>{0, 0, 0, 0}));
}

TEST(InstanceNormLayer, EachBatchItemHasItsOwnStatistics) {
  // Item 1 is item 0 scaled by 10 (channel 0) or constant (channel 1): both
  // normalise to the same values.
  LayerFixture f;
  Blob* x = f.AddBottom("x", {2, 2, 2, 2}, 4, 0,
                        {1, 2, 2, 2, 3, 2, 4, 2, 10, 5, 20, 5, 30, 5, 40, 5});
  ASSERT_EQ(f.Build("InstanceNorm L -5 0 0 4 0 4 0 4 0 x y"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> y = f.Values(x);
  // The values 1 to 4 have mean 2.5 and variance 1.25, so the outermost ones land at 1.5 /
  // sqrt(1.25) = 1.3416. Epsilon is left out of this figure, which the looser tolerance absorbs.
  // Statistics pooled over both items would break the match.
  const float d = 1.5f / std::sqrt(1.25f);
  ExpectNear({y.begin(), y.begin() + 8}, {-d, 0, -d / 3, 0, d / 3, 0, d, 0}, 1e-4f);
  ExpectNear({y.begin() + 8, y.end()}, {-d, 0, -d / 3, 0, d / 3, 0, d, 0}, 1e-4f);
}

TEST(InstanceNormLayer, ScaleRecordsAndSaturatedFixedPoint) {
  // use_scale reads 2 x Num x C floats: gamma 2, beta 1 on the first item.
  LayerFixture s;
  s.AddBottom("x", {2, 1, 2, 1}, 4, 0, {1, 3, 0, 0});
  // The trailing 0 turns in-place work off, so the layer needs output memory of its own. The
  // record lists gamma for both items and then beta for both, four floats or 16 bytes.
  ASSERT_EQ(s.Build("InstanceNorm L 0 1 0 4 0 4 0 4 0 x y 0", FloatBytes({2, 0, 1, 0})), kOk);
  EXPECT_EQ(s.consumed, 16);
  EXPECT_GT(s.layer->OutputBytes(), 0);
  ASSERT_EQ(s.layer->Forward(), kOk);
  // Variance 1 plus epsilon 1. The values 1 and 3 lie one below and one above their mean, so gamma
  // 2 and beta 1 give about -0.414 and 2.414.
  const float d = std::sqrt(1.0f + 1.0f);
  ExpectNear({s.TopValues()[0], s.TopValues()[1]}, {-2 / d + 1, 2 / d + 1}, 1e-6f);

  // int16 with top F 12: +-0.707 x 4096 lies beyond 2047 and saturates.
  LayerFixture q;
  q.AddBottom("x", {1, 1, 2, 1}, 2, 0, {1, 3});
  ASSERT_EQ(q.Build("InstanceNorm L 0 0 0 4 0 4 0 2 12 x y 0"), kOk);
  ASSERT_EQ(q.layer->Forward(), kOk);
  EXPECT_EQ(q.TopValues<std::int16_t>(), (std::vector<std::int16_t>{-2047, 2047}));
  // int8 with top F 6: -0.7071 x 64 = -45.25 truncates to -45.
  LayerFixture b;
  b.AddBottom("x", {1, 1, 2, 1}, 1, 0, {1, 3});
  ASSERT_EQ(b.Build("InstanceNorm L 0 0 0 4 0 4 0 1 6 x y 0"), kOk);
  ASSERT_EQ(b.layer->Forward(), kOk);
  EXPECT_EQ(b.TopValues<std::int8_t>(), (std::vector<std::int8_t>{-45, 45}));

  // The first two rows mix float and int16 between bottom and top, which is refused in either
  // direction. The third has float on both sides but asks for scale records of type 1.
  const struct {
    std::int32_t bottom_type;
    const char* line;
  } refused[] = {
      {4, "InstanceNorm L 0 0 0 4 0 4 0 2 0 x y"},
      {2, "InstanceNorm L 0 0 0 4 0 4 0 4 0 x y"},
      {4, "InstanceNorm L 0 1 0 1 0 1 0 4 0 x y"},
  };
  for (const auto& c : refused) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 2, 1}, c.bottom_type, 0, {1, 3});
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line, FloatBytes({1, 1, 1, 1})), kTypeMismatch) << c.line;
  }
}

// The code picks the axes to normalise over and the scale flag announces gamma and beta in the
// record; only the top type can be varied besides these.
std::string LnLine(std::int32_t code, std::int32_t scale, std::int32_t top_type = 4) {
  return "LayerNorm L " + std::to_string(code) + " 0 " + std::to_string(scale) + " 4 0 4 0 " +
         std::to_string(top_type) + " 0 x y";
}

// Builds and runs one layer and returns its top. A record starts with two floats, the second being
// epsilon; anything beyond them is gamma followed by beta. The scale flag is therefore derived
// from the record's length, and the whole record must be consumed.
std::vector<float> RunLayerNorm(Shape s, const std::vector<float>& x, std::int32_t code,
                                const std::vector<float>& record) {
  LayerFixture f;
  f.AddBottom("x", s, 4, 0, x);
  const bool scale = record.size() > 2;
  EXPECT_EQ(f.Build(LnLine(code, scale ? 1 : 0), FloatBytes(record)), kOk);
  EXPECT_EQ(f.consumed, static_cast<std::int64_t>(record.size() * 4));
  EXPECT_EQ(f.layer->Forward(), kOk);
  return f.TopValues();
}

TEST(LayerNormLayer, EachAxisCodeNormalisesItsSlices) {
  // For 1, 2, 3, 4 the mean is 2.5 and the deviation sqrt(1.25) = 1.118, so a = 1.5 / 1.118 and b
  // = 0.5 / 1.118.
  const float a = 1.3416408f, b = 0.4472136f;
  ExpectNear(RunLayerNorm({1, 1, 1, 4}, {1, 2, 3, 4}, 1, {0, 0}), {-a, -b, b, a}, 1e-6f);
  // The same input with gamma 2 and beta 1 at every position.
  ExpectNear(RunLayerNorm({1, 1, 1, 4}, {1, 2, 3, 4}, 1, {0, 0, 2, 2, 2, 2, 1, 1, 1, 1}),
             {1 - 2 * a, 1 - 2 * b, 1 + 2 * b, 1 + 2 * a}, 1e-6f);
  // Code 3: each of two rows of four.
  ExpectNear(RunLayerNorm({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {0, 0}),
             {-a, -b, b, a, -a, -b, b, a}, 1e-6f);
  // Code 7: the whole item, gamma varying with the position.
  ExpectNear(RunLayerNorm({1, 1, 2, 2}, {1, 2, 3, 4}, 7, {0, 0, 1, 1, 1, 2, 0, 0, 0, 0}),
             {-a, -b, b, 2 * a}, 1e-6f);
  // Code 2: each channel across W; code 4: each (w, c) down H.
  ExpectNear(RunLayerNorm({1, 1, 2, 3}, {1, 10, 100, 3, 20, 300}, 2, {0, 0}),
             {-1, -1, -1, 1, 1, 1}, 1e-6f);
  // Two rows of two channels: channel 0 holds 1 and 3, channel 1 holds 5 and 1, so the signs come
  // out opposite.
  ExpectNear(RunLayerNorm({1, 2, 1, 2}, {1, 5, 3, 1}, 4, {0, 0}), {-1, 1, 1, -1}, 1e-6f);
  // Equal values: beta with a positive epsilon, NaN with epsilon 0.
  ExpectNear(RunLayerNorm({1, 1, 1, 2}, {5, 5}, 1, {0, 1e-5f, 3, 3, 0.5f, 0.5f}), {0.5f, 0.5f},
             1e-6f);
  // Zero deviation with epsilon 0 divides 0 by 0, and the NaN is passed on rather than replaced.
  for (float v : RunLayerNorm({1, 1, 1, 2}, {5, 5}, 1, {0, 0})) EXPECT_TRUE(std::isnan(v));
}

// Code 5 is refused in two ways. Without scale the answer is a type mismatch; with scale, the
// two-float record is too short for gamma and the size mismatch is what comes back.
TEST(LayerNormLayer, Refusals) {
  const struct {
    std::string line;
    Status want;
  } cases[] = {
      {LnLine(1, 0, 1), kTypeMismatch},
      {LnLine(5, 0), kTypeMismatch},
      {LnLine(5, 1), kSizeMismatch},
      {LnLine(1, 1), kSizeMismatch},  // the record ends before its gamma
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 4}, 4, 0, {1, 2, 3, 4});
    DiagCapture capture;
    // Each refusal has to come from Build and has to print something; the wording is left open
    // here, unlike the exact message for a missing bottom below.
    EXPECT_EQ(f.Build(c.line, FloatBytes({0, 0})), c.want) << c.line;
    EXPECT_FALSE(capture.text().empty());
  }
  LayerFixture m;
  DiagCapture capture;
  EXPECT_EQ(m.Build("LayerNorm L 1 0 0 4 0 4 0 4 0 B y", FloatBytes({0, 0})), kNotFound);
  EXPECT_EQ(capture.text(), "LayerNorm layer \"L\" can not find bottom layer with name \"B\"\n");
}

}  // namespace
}  // namespace ferrolin
