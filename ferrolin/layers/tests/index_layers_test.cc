// "OneHot", "GridSample" and "Gather" over hand-made bottoms.
#include "ferrolin/layers/one_hot_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/gather_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

TEST(IndexLayers, OneHotEncodesAlongANewLastAxis) {
  const struct {
    std::int32_t type;
    std::vector<float> in;
    std::vector<float> want;
  } cases[] = {
      {4, {0, 2, 5, -1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {1, {0, 2, 5, -1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {2, {1, 1, 3, 2}, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {4, {1.7f, -0.5f, std::nanf(""), 3e9f}, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 2, 2}, c.type, 0, c.in);
    ASSERT_EQ(f.Build("OneHot oh 3 -1 1 0 3 x oh 4 0"), kOk);
    EXPECT_EQ(f.As<OneHotLayer>().Ndim(), 4);
    const Blob* t = f.Top();
    EXPECT_EQ((std::vector<std::int32_t>{t->Num(), t->Height(), t->Width(), t->Channel()}),
              (std::vector<std::int32_t>{1, 2, 2, 3}));
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), c.want) << "type " << c.type;
  }
  LayerFixture values;
  values.AddBottom("x", {1, 1, 1, 2}, 4, 0, {1, 0});
  ASSERT_EQ(values.Build("OneHot oh 2 -1 5 -2 1 x oh"), kOk);
  ASSERT_EQ(values.layer->Forward(), kOk);
  EXPECT_EQ(values.TopValues(), (std::vector<float>{-2, 5, 5, -2}));
}

TEST(IndexLayers, OneHotRefusals) {
  {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 2, 2}, 4, 0, {});
    ASSERT_EQ(f.Build("OneHot oh 3 0 1 0 3 x oh 4 0"), kOk);
    EXPECT_EQ(f.Top()->Num(), 3);
    DiagCapture capture;
    EXPECT_EQ(f.layer->Forward(), kTypeMismatch);
    EXPECT_EQ(capture.text(), "ERROR!! One-hot not in the last dim is not supported yet!\n");
  }
  const struct {
    const char* line;
    Shape in;
    const char* message;
  } cases[] = {
      {"OneHot oh 3 -1 1 0 4 x oh 4 0", {1, 1, 1, 2},
       "ERROR!! One-hot encoding with tensor's dimension greater than 3 is not supported yet!\n"},
      {"OneHot oh 3 -1 1 0 1 x oh 1 0", {1, 1, 1, 2}, ""},
      {"OneHot oh 3 -1 1 0 0 x oh 4 0", {1, 1, 1, 2}, ""},
      {"OneHot oh 3 -1 1 0 1 x oh 4 0", {1, 1, 2, 2}, ""},  // w is not an index axis
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", c.in, 4, 0, {0, 1, 0, 1});
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), kTypeMismatch) << c.line;
    EXPECT_EQ(capture.text(), c.message) << c.line;
    // A refused set-up leaves nothing for Forward to write.
    EXPECT_EQ(f.layer->Forward(), kTypeMismatch) << c.line;
  }
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 2}, 4, 0, {});
  ASSERT_EQ(f.Build("OneHot oh 3 -2 1 0 1 x oh"), kOk);
  DiagCapture capture;
  f.layer->CheckParam();
  EXPECT_EQ(capture.text(), "oh parameters error in axis_ >= -1 && axis_ < Ndim_\n");
}

// A 4 x 4 image of one channel with value 10 r + c, and a grid of one
// output pixel per position.
struct GridCase {
  float gx, gy;
  const char* padding;
  float want;
};

TEST(IndexLayers, GridSampleInterpolatesAndPads) {
  std::vector<float> image;
  for (int r = 0; r < 4; ++r) for (int c = 0; c < 4; ++c) image.push_back(10.0f * r + c + 1);
  const float y1 = -0.25f;  // the centre of row 1
  const GridCase cases[] = {
      {0, 0, "zeros", (12 + 13 + 22 + 23) / 4.0f},
      {-1, y1, "zeros", 11 / 2.0f},
      {-1, y1, "border", 11},
      {1, y1, "zeros", 14 / 2.0f},
      {1, y1, "border", 14},
      // Mirroring takes column |x0| for a column x0 left of the image.
      {-1, y1, "reflection", (12 + 11) / 2.0f},
      {-1.25f, y1, "reflection", 12},
      {-7, y1, "border", 11},
      {9, 9, "reflection", -1},  // only checked to stay inside
      {std::numeric_limits<float>::quiet_NaN(), 0, "mirror", -1},
      {1e30f, -1e30f, "zeros", 0},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("img", {1, 4, 4, 1}, 4, 0, image);
    f.AddBottom("grid", {1, 1, 2, 1}, 4, 0, {c.gx, c.gy});
    ASSERT_EQ(f.Build(std::string("GridSample gs bilinear ") + c.padding + " 0 img grid gs"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const float y = f.TopValues()[0];
    if (c.want >= 0) {
      EXPECT_FLOAT_EQ(y, c.want) << c.gx << " " << c.padding;
    } else {
      EXPECT_GE(y, 1.0f);
      EXPECT_LE(y, 44.0f);
    }
  }
  const struct {
    const char* line;
    std::int32_t image_type, grid_type;
  } refused[] = {
      {"GridSample gs nearest zeros 0 img grid gs", 4, 4},
      {"GridSample gs bilinear zeros 1 img grid gs", 4, 4},
      {"GridSample gs bilinear zeros 0 img grid gs", 1, 4},
      {"GridSample gs bilinear zeros 0 img grid gs", 4, 2},
  };
  for (const auto& c : refused) {
    LayerFixture f;
    f.AddBottom("img", {1, 4, 4, 1}, c.image_type, 0, {1, 2, 3});
    f.AddBottom("grid", {1, 1, 2, 1}, c.grid_type, 0, {0, 0});
    ASSERT_EQ(f.Build(c.line), kOk);
    f.arena->DataAs<std::uint8_t>()[0] = 0x5a;
    EXPECT_EQ(f.layer->Forward(), kTypeMismatch) << c.line;
    EXPECT_EQ(f.arena->DataAs<std::uint8_t>()[0], 0x5a);
  }
  LayerFixture f;
  f.AddBottom("img", {1, 4, 4, 1}, 4, 0, {});
  DiagCapture capture;
  EXPECT_EQ(f.Build("GridSample gs bilinear zeros 0 img nope gs"), kNotFound);
  EXPECT_EQ(capture.text(), "gs grid error name = nope\n");
}

TEST(IndexLayers, GatherCopiesClampedRows) {
  const std::vector<float> data = {0, 1, 10, 11, 20, 21, 30, 31, 40, 41};
  const std::vector<float> want = {0, 1, 0, 1, 40, 41};
  {
    LayerFixture f;
    f.AddBottom("d", {1, 1, 5, 2}, 4, 0, data);
    Blob* index = f.AddBottom("i", {1, 1, 1, 3}, 4, 0, {});
    const std::int32_t rows[] = {-3, 0, 7};
    std::memcpy(index->Data(), rows, sizeof(rows));
    ASSERT_EQ(f.Build("Gather g 0 0 1 1 5 2 d 0 0 0 i g 4 0"), kOk);
    EXPECT_EQ(f.consumed, 0);
    EXPECT_EQ(f.entry->names(*f.layer).bottoms, (std::vector<std::string>{"d", "i"}));
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), want);
  }
  LayerFixture f;
  f.weights = ferrolin_test::FloatBytes(data);
  const std::int32_t rows[] = {-3, 0, 7};
  f.weights.insert(f.weights.end(), reinterpret_cast<const std::uint8_t*>(rows),
                   reinterpret_cast<const std::uint8_t*>(rows) + sizeof(rows));
  ASSERT_EQ(f.Build("Gather g 0 1 1 1 5 2 d 1 0 2 1 3 i g 1 0"), kOk);
  EXPECT_EQ(f.consumed, 52);
  EXPECT_TRUE(f.entry->names(*f.layer).bottoms.empty());
  EXPECT_EQ(f.Top()->ConvertedElemSize(), 1);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues(), want);
}

TEST(IndexLayers, GatherRefusals) {
  const struct {
    const char* line;
    std::int32_t data_type;
    size_t weight_bytes;
    Status want;
    const char* message;
  } cases[] = {
      {"Gather g 0 1 1 1 5 2 d 1 0 5 1 1 1 1 3 i g", 4, 52, kSizeMismatch,
       "g parameters error in !index_const_ || index_dim_count_ <= 4\n"},
      {"Gather g 0 1 1 1 5 2 d 1 0 2 1 3 i g", 4, 51, kSizeMismatch, ""},
      {"Gather g 0 1 1 1 5 2 d 1 0 2 1 3 i g", 4, 8, kSizeMismatch, ""},
      {"Gather g 0 0 1 1 5 2 d 1 0 2 1 3 i g", 1, 12, kTypeMismatch, ""},
      {"Gather g 1 1 1 1 5 2 d 1 0 2 1 3 i g", 4, 52, kSizeMismatch, ""},
      {"Gather g 0 1 2 1 5 2 d 1 0 2 1 3 i g", 4, 100, kSizeMismatch, ""},
      {"Gather g 0 0 1 1 5 2 nope 1 0 2 1 3 i g", 4, 12, kNotFound,
       "g gather bottom error name = nope\n"},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("d", {1, 1, 5, 2}, c.data_type, 0, {});
    f.weights.assign(c.weight_bytes, 0);
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
    EXPECT_EQ(capture.text(), c.message) << c.line;
  }
}

}  // namespace
}  // namespace ferrolin
