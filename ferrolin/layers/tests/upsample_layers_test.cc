// "UpSampling", "Upsample" and "Resize": the tables and the kernels, against
// a plain bilinear reference in double precision.
#include "ferrolin/layers/upsample2_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// The int8 and int16 values convert to float without loss, so the tests can compare typed output
// with exact equality.
template <typename T>
std::vector<float> AsFloats(const std::vector<T>& v) {
  return std::vector<float>(v.begin(), v.end());
}

// Type 1 is read back as int8 and type 2 as int16; any other code is read as float. Forward is
// checked with EXPECT because ASSERT macros need a function that returns void.
std::vector<float> RunTyped(LayerFixture& f, std::int32_t type) {
  EXPECT_EQ(f.layer->Forward(), kOk);
  if (type == 1) return AsFloats(f.TopValues<std::int8_t>());
  if (type == 2) return AsFloats(f.TopValues<std::int16_t>());
  return f.TopValues();
}

TEST(UpsampleLayers, UpSamplingModesOnOneRow) {
  // The input is one row of two pixels. BILINEAR samples at -0.25, 0.25, 0.75 and 1.25, and
  // clamping makes the ends exact copies. For 0 and 10 the middle values are 2.5 and 7.5, which
  // int16 output rounds down to 2 and 7. The pair 20000 and -20000 differs by 40000, more than
  // int16 holds, so the kernel has to blend in a wider type.
  const struct {
    std::string mode;
    std::int32_t type;
    std::vector<float> in, row;
  } cases[] = {
      {"NEAREST", 4, {3, 8}, {3, 3, 8, 8}},
      {"", 2, {3, 8}, {3, 3, 8, 8}},
      {"linear", 4, {3, 8}, {3, 3, 8, 8}},  // lower case: nearest
      {"BILINEAR", 4, {0, 10}, {0, 2.5f, 7.5f, 10}},
      {"BILINEAR", 2, {0, 10}, {0, 2, 7, 10}},
      {"BILINEAR", 2, {20000, -20000}, {20000, 10000, -10000, -20000}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 2, 1}, c.type, 0, c.in);
    ASSERT_EQ(f.Build("UpSampling up x up " + c.mode), kOk);
    const std::vector<float> y = RunTyped(f, c.type);
    // The single source row becomes two output rows, and both must equal the expected row.
    std::vector<float> want = c.row;
    want.insert(want.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(y, want) << c.mode << " type " << c.type;
  }
  // LINEAR does not clamp, so neighbours outside the image count as zero. With a 1 x 1 input, each
  // output pixel keeps a weight of 0.75 per axis, 0.5625 in total: 8 gives 4.5 and -20000 gives
  // -11250. For int8, 56.25 becomes 56 and -56.25 becomes -57, which pins rounding towards minus
  // infinity rather than towards zero.
  const struct {
    std::int32_t type;
    float in, want;
  } linear[] = {{4, 8, 4.5f}, {1, 100, 56}, {1, -100, -57}, {2, -20000, -11250}};
  for (const auto& c : linear) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 1}, c.type, 0, {c.in});
    ASSERT_EQ(f.Build("UpSampling up x up LINEAR"), kOk);
    EXPECT_EQ(RunTyped(f, c.type), std::vector<float>(4, c.want)) << c.in;
  }
}

// The bilinear rule with clamped source positions, on every image.
std::vector<double> Bilinear(const std::vector<float>& x, Shape s, const std::vector<double>& py,
                             const std::vector<double>& px) {
  std::vector<double> out;
  // Values lie in the order image, row, column, channel, with the channel varying fastest.
  const auto tap = [&](std::int32_t n, std::int32_t y, std::int32_t xx, std::int32_t k) {
    return static_cast<double>(x[static_cast<size_t>(((n * s.h + y) * s.w + xx) * s.c + k)]);
  };
  for (std::int32_t n = 0; n < s.n; ++n)
    for (double p : py)
      for (double q : px)
        for (std::int32_t k = 0; k < s.c; ++k) {
          // Clamping changes the loop's own copies, and repeating it for the next channel has no
          // further effect.
          p = std::fmin(std::fmax(p, 0.0), s.h - 1.0);
          q = std::fmin(std::fmax(q, 0.0), s.w - 1.0);
          const auto y0 = static_cast<std::int32_t>(std::floor(p));
          const auto x0 = static_cast<std::int32_t>(std::floor(q));
          // On the last row or column the second tap falls back onto the first, so no read leaves
          // the image; the fraction is 0 there anyway.
          const std::int32_t y1 = std::min(y0 + 1, s.h - 1), x1 = std::min(x0 + 1, s.w - 1);
          const double fy = p - y0, fx = q - x0;
          out.push_back((tap(n, y0, x0, k) * (1 - fx) + tap(n, y0, x1, k) * fx) * (1 - fy) +
                        (tap(n, y1, x0, k) * (1 - fx) + tap(n, y1, x1, k) * fx) * fy);
        }
  return out;
}

TEST(UpsampleLayers, LinearResamplingMatchesTheReferenceOnEveryImage) {
  // Two images, three channels and unequal height and width make a wrong stride or a swapped axis
  // show up in the values.
  const Shape s{2, 3, 5, 3};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
  std::vector<float> x(static_cast<size_t>(s.n * s.h * s.w * s.c));
  for (float& v : x) v = dist(rng);
  // The sizes follow from the 3 x 5 input: a factor of 1.5 gives 4.5 and 7.5, which round to 5 and
  // 8. Resize names its output height and width directly.
  const struct {
    std::string line;
    std::int32_t oh, ow;
    bool align, half;
  } cases[] = {
      {"UpSampling up x up BILINEAR", 6, 10, false, true},
      {"Upsample up 2 linear 0 1 x up", 6, 10, false, true},
      {"Upsample up 1.5 linear 1 0 x up", 5, 8, true, false},
      {"Upsample up 2 linear 0 0 x up", 6, 10, false, false},
      {"Resize up 4 7 linear 0 1 x up", 4, 7, false, true},
      {"Resize up 2 3 linear 1 0 x up", 2, 3, true, false},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", s, 4, 0, x);
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.Top()->Height(), c.oh);
    ASSERT_EQ(f.Top()->Width(), c.ow);
    const auto positions = [&](std::int32_t in, std::int32_t out) {
      std::vector<double> p;
      // Aligned corners map the last output onto the last input: 3 rows to 5 gives a step of 2 / 4
      // = 0.5 and positions 0, 0.5, 1, 1.5 and 2. A single output has no such step and uses the
      // plain ratio.
      const double step = c.align && out > 1 ? (in - 1.0) / (out - 1.0) : double(in) / out;
      for (std::int32_t o = 0; o < out; ++o) p.push_back(c.half ? (o + 0.5) * step - 0.5 : o * step);
      return p;
    };
    const std::vector<double> want = Bilinear(x, s, positions(s.h, c.oh), positions(s.w, c.ow));
    const std::vector<float> y = RunTyped(f, 4);
    ASSERT_EQ(y.size(), want.size());
    // The layer computes in float and the reference in double, so the match is within a tolerance.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-5) << c.line << " @" << i;
  }
}

TEST(UpsampleLayers, NearestTablesAndRuns) {
  // A run is a stretch of output columns whose source columns rise by one, so it can be copied as
  // a block. Columns 0 | 0 1 | 1 2 | 2 give runs 1, 2, 2, 1, while factor 1 gives one run of 3.
  // For width 3 and factor 2 the three coordinate mappings agree.
  const struct {
    std::string line;
    std::vector<std::int32_t> cols, runs;
  } cases[] = {
      {"Upsample up 2 nearest 0 0 x up", {0, 0, 1, 1, 2, 2}, {1, 2, 2, 1}},
      {"Upsample up 2 nearest 0 1 x up", {0, 0, 1, 1, 2, 2}, {1, 2, 2, 1}},
      {"Upsample up 2 nearest 1 0 x up", {0, 0, 1, 1, 2, 2}, {1, 2, 2, 1}},
      {"Upsample up 1 nearest 0 0 x up", {0, 1, 2}, {3}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {2, 1, 3, 2}, 4, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(f.Build(c.line), kOk);
    const auto& layer = f.As<Upsample2Layer>();
    EXPECT_EQ(layer.SourceColumns(), c.cols) << c.line;
    EXPECT_EQ(layer.Runs(), c.runs) << c.line;
    const std::vector<float> y = RunTyped(f, 4);
    const std::int32_t oh = f.Top()->Height(), ow = f.Top()->Width();
    // Each input value equals its own index, 6 per image and 2 per pixel, so the expected output
    // can be computed from the source column alone.
    for (std::int32_t n = 0; n < 2; ++n)
      for (std::int32_t r = 0; r < oh; ++r)
        for (std::int32_t col = 0; col < ow; ++col)
          for (std::int32_t k = 0; k < 2; ++k)
            ASSERT_EQ(y[((n * oh + r) * ow + col) * 2 + k], n * 6 + c.cols[col] * 2 + k) << c.line;
  }
  // Aligned corners keep the last column in linear mode too.
  LayerFixture f;
  f.AddBottom("x", {1, 1, 3, 1}, 4, 0, {1, 5, 9});
  ASSERT_EQ(f.Build("Upsample up 2 linear 1 0 x up"), kOk);
  const std::vector<float> y = RunTyped(f, 4);
  EXPECT_FLOAT_EQ(y.back(), 9.0f);
  // Three columns stretched to six have a step of 2 / 5 = 0.4, so the second output lies 0.4 of
  // the way from 1 to 5.
  EXPECT_FLOAT_EQ(y[1], 1.0f + 0.4f * 4.0f);
}

TEST(UpsampleLayers, SizesNamesAndRebuiltTables) {
  // With one output pixel, corner alignment would divide by out - 1 = 0. The plain ratio is used
  // instead, and the only position is 0, the first pixel.
  for (const char* line : {"Resize up 1 1 nearest 1 0 x up", "Resize up 1 1 linear 1 0 x up"}) {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 2, 1}, 4, 0, {7, 1, 2, 3});
    ASSERT_EQ(f.Build(line), kOk);
    EXPECT_EQ(RunTyped(f, 4), (std::vector<float>{7})) << line;
  }
  // Zero, negative and non-numeric factors all leave the output size at 0 x 0. Setup accepts that,
  // and Forward succeeds without touching data.
  for (const char* line : {"Upsample up 0 nearest 0 0 x up",
                           "Upsample up -2 nearest 0 0 x up", "Upsample up abc nearest 0 0 x up"}) {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 2, 1}, 4, 0, {7, 1, 2, 3});
    DiagCapture capture;
    ASSERT_EQ(f.Build(line), kOk) << line;
    EXPECT_EQ(f.Top()->Height(), 0);
    EXPECT_EQ(f.Top()->Width(), 0);
    EXPECT_EQ(f.layer->Forward(), kOk);
  }
  {
    // When the names differ, the layer name wins: the output is published under it and the written
    // top name gets no blob.
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 1}, 4, 0, {1});
    DiagCapture capture;
    ASSERT_EQ(f.Build("UpSampling up x other NEAREST"), kOk);
    EXPECT_EQ(capture.text(), "ERROR!! layer_name top_name should same up, other!!\n");
    EXPECT_NE(f.store->GetBlob("up_output"), nullptr);
    EXPECT_EQ(f.store->GetBlob("other_output"), nullptr);
  }
  {
    LayerFixture f;
    DiagCapture capture;
    EXPECT_EQ(f.Build("Upsample up 2 nearest 0 0 nope up"), kNotFound);
    EXPECT_EQ(capture.text(), "up bottom error name = nope\n");
  }
  {
    LayerFixture f;
    // The height would double to 40000, beyond the limit, so the build fails on the shape alone
    // and the bottom needs no values.
    f.AddBottom("x", {1, 20000, 1, 1}, 1, 0, {});
    EXPECT_EQ(f.Build("UpSampling up x up BILINEAR"), kSizeMismatch);
  }
  LayerFixture f;
  Blob* x = f.AddBottom("x", {1, 1, 2, 1}, 4, 0, {0, 10});
  ASSERT_EQ(f.Build("Upsample up 2 linear 0 1 x up"), kOk);
  // The bottom grows from two to three columns after the first build. Setup must run again to
  // resize the top and rebuild the tables, and the larger output then needs new memory before
  // Forward.
  ASSERT_EQ(x->AllocateZero(1, 1, 3, 1, 4, 0, 4, 0), kOk);
  const float v[] = {0, 10, 20};
  ASSERT_EQ(x->SetData(v, sizeof(v)), kOk);
  ASSERT_EQ(f.layer->Setup(f.store), kOk);
  Blob arena;
  ASSERT_EQ(arena.AllocateZero(1, 1, 1, f.layer->OutputBytes(), 1, 0, 4, 0), kOk);
  f.layer->SetOutputData(arena.Data());
  // In linear mode the table holds the left neighbour, not the nearest pixel: position 0.75 stays
  // at column 0 and gets its share of column 1 through the fraction.
  EXPECT_EQ(f.As<Upsample2Layer>().SourceColumns(), (std::vector<std::int32_t>{0, 0, 0, 1, 1, 2}));
  const std::vector<float> row = {0, 2.5f, 7.5f, 12.5f, 17.5f, 20};
  std::vector<float> want = row;
  want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(RunTyped(f, 4), want);
}

}  // namespace
}  // namespace ferrolin
