// Flatten, Reshape, Transpose, Crop and Pad2d over hand-made bottoms.
#include <gtest/gtest.h>

#include <cstdint>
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

// Each element holds its own flat index, so a test can tell from a value alone where it came from.
// The largest bottom filled this way has 120 elements, and float holds such whole numbers exactly.
std::vector<float> Iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// The order is image, height, width, channel. Expected shapes in this file are written in that
// order too, so a swapped pair here would make correct layers fail.
std::vector<std::int32_t> Extents(const Blob* b) {
  return {b->Num(), b->Height(), b->Width(), b->Channel()};
}

TEST(ReshapingLayers, FlattenAndReshapeRelabelTheSameBytes) {
  const struct {
    std::string line;
    Shape in;
    std::vector<std::int32_t> out;
  } cases[] = {
      {"Flatten f x y", {2, 3, 4, 5}, {2, 1, 1, 60}},
      {"Reshape r 0 -1 1 4 x y", {1, 6, 2, 4}, {1, 12, 1, 4}},
      {"Reshape r 0 0 0 0 x y", {1, 6, 2, 4}, {1, 6, 2, 4}},
      {"Reshape r 1 1 1 -1 x y", {2, 3, 1, 2}, {1, 1, 1, 12}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    const size_t n = static_cast<size_t>(c.in.n * c.in.h * c.in.w * c.in.c);
    f.AddBottom("x", c.in, 4, 3, Iota(n));
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(Extents(f.Top()), c.out) << c.line;
    // The bottom was added with fraction length 3 and type 4, and the top has to report both
    // unchanged, since the values are not rescaled on the way.
    EXPECT_EQ(f.Top()->Fl(), 3);
    EXPECT_EQ(f.Top()->DataType(), 4);
    EXPECT_EQ(f.Top()->NumDims(), 4);
    EXPECT_EQ(f.TopValues(), Iota(n)) << c.line;
  }
}

TEST(ReshapingLayers, ReshapeRefusesShapesThatLoseElements) {
  // The bottom holds 48 elements. Two -1 entries have no single answer, 1 * 5 * 1 * 4 asks for 20,
  // and 48 / (1 * 5 * 4) is not a whole number. An empty message means that only the status is
  // checked for that row.
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"Reshape r -1 -1 1 4 x y", "r parameters error in neg_count <= 1\n"},
      {"Reshape r 1 5 1 4 x y", ""},
      {"Reshape r 0 -1 5 4 x y", ""},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 6, 2, 4}, 4, 0, {});
    DiagCapture capture;
    EXPECT_NE(f.Build(c.line), kOk) << c.line;
    if (!c.message.empty()) {
      EXPECT_EQ(capture.text(), c.message);
    }
  }
}

TEST(ReshapingLayers, TransposeMovesEveryElement) {
  // The three extents differ on purpose. Equal ones would let a swapped axis pass, and the test on
  // c.out[1] further down could no longer tell the two layouts apart.
  const std::int32_t h = 2, w = 3, ch = 4;
  const struct {
    std::string line;
    // The four numbers name, for each top axis, the bottom axis it is taken from: 0 3 1 2 puts
    // channels ahead of rows and columns, and 0 1 2 3 is the identity.
    std::vector<std::int32_t> out;
  } cases[] = {{"Transpose t 0 3 1 2 x y", {1, ch, h, w}}, {"Transpose t 0 1 2 3 x y", {1, h, w, ch}}};
  for (const auto& c : cases) {
    for (std::int32_t type : {1, 2, 4}) {
      LayerFixture f;
      f.AddBottom("x", {1, h, w, ch}, type, 0, Iota(h * w * ch));
      ASSERT_EQ(f.Build(c.line), kOk);
      ASSERT_EQ(f.layer->Forward(), kOk);
      ASSERT_EQ(Extents(f.Top()), c.out);
      // The lambda is called on the spot so that y can stay const. It widens int8 (type 1) and
      // int16 (type 2) values to float, which lets one comparison serve all three element types.
      const std::vector<float> y = type == 4 ? f.TopValues() : [&] {
        std::vector<float> v;
        if (type == 1) for (auto e : f.TopValues<std::int8_t>()) v.push_back(e);
        if (type == 2) for (auto e : f.TopValues<std::int16_t>()) v.push_back(e);
        return v;
      }();
      for (std::int32_t yy = 0; yy < h; ++yy) {
        for (std::int32_t x = 0; x < w; ++x) {
          for (std::int32_t k = 0; k < ch; ++k) {
            const float want = static_cast<float>((yy * w + x) * ch + k);
            // With channels first, the element at row 1, column 0, channel 2 has value (1 * 3 + 0)
            // * 4 + 2 = 14 and must land at (2 * 2 + 1) * 3 + 0 = 15. In the identity case
            // position and value are the same number.
            const std::int32_t at = c.out[1] == ch ? (k * h + yy) * w + x : (yy * w + x) * ch + k;
            ASSERT_EQ(y[at], want) << c.line << " type " << type;
          }
        }
      }
    }
  }
  // The first line names axis 1 twice and so loses axis 2. The second names axis 4, while the axes
  // run from 0 to 3.
  for (const char* bad : {"Transpose t 0 1 1 3 x y", "Transpose t 0 1 2 4 x y"}) {
    LayerFixture f;
    f.AddBottom("x", {1, h, w, ch}, 4, 0, {});
    EXPECT_NE(f.Build(bad), kOk) << bad;
  }
}

TEST(ReshapingLayers, CropCopiesTheBoxAndMovesFractionBits) {
  // Two 3 x 3 x 2 images; the box rows 1-2, column 1, channel 1.
  {
    LayerFixture f;
    f.AddBottom("x", {2, 3, 3, 2}, 4, 0, Iota(36));
    // The line gives three offsets and then three sizes, for row, column and channel. There is no
    // entry for the image, so the same box is cut from both. Row 1 gives (1 * 3 + 1) * 2 + 1 = 9,
    // row 2 gives 15, and the second image adds 18 to each.
    ASSERT_EQ(f.Build("Crop c 1 1 1 2 1 1 x c"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), (std::vector<float>{9, 15, 27, 33}));
  }
  // The tail is the top's fraction length; without it the bottom's is kept. Going from 0 to 2
  // multiplies by 4, so 600 becomes 2400 and is held at 2047, the int16 bound here. Going from 3
  // to 2 halves with ties rounded upwards: 3 gives 2, but -3 gives -1. Int8 results stop at -127,
  // not -128.
  const struct {
    std::int32_t type, bottom_fl;
    std::string tail;
    std::vector<float> in, want;
  } cases[] = {
      {2, 0, " 2", {600, -600, 3}, {2047, -2047, 12}},
      {1, 3, " 2", {3, -3, 100}, {2, -1, 50}},
      {1, 0, " 5", {100, -100, 0}, {127, -127, 0}},
      {1, 3, "", {3, -3, 100}, {3, -3, 100}},
      {4, 3, " 1", {1.5f, -2, 8}, {1.5f, -2, 8}},  // plain floats keep their bytes
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 3}, c.type, c.bottom_fl, c.in);
    const std::string line = "Crop c 0 0 0 1 1 3 x c" + c.tail;
    ASSERT_EQ(f.Build(line), kOk) << line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    std::vector<float> y;
    if (c.type == 1) for (auto v : f.TopValues<std::int8_t>()) y.push_back(v);
    if (c.type == 2) for (auto v : f.TopValues<std::int16_t>()) y.push_back(v);
    if (c.type == 4) y = f.TopValues();
    EXPECT_EQ(y, c.want) << line << " type " << c.type;
  }
  // Floats that stand for int8 values are rescaled.
  LayerFixture f;
  Blob* b = f.AddBottom("x", {1, 1, 1, 2}, 4, 3, {1.5f, -2});
  // This call is what sets the case apart from the plain floats above, which make the same move
  // from fraction length 3 to 1 untouched. Here the values are multiplied by 2^(1 - 3): 1.5
  // becomes 0.375 and -2 becomes -0.5.
  b->SetConvertedElemSize(1);
  ASSERT_EQ(f.Build("Crop c 0 0 0 1 1 2 x c 1"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{0.375f, -0.5f}));
}

TEST(ReshapingLayers, CropRefusesBoxesOutsideTheBottom) {
  // The bottom has 3 rows, 3 columns and 2 channels. The first three boxes each run one past an
  // axis, for example rows 2 and 3 where the last row is 2. The others have a negative offset, a
  // negative size and a size at the top of the int32 range.
  for (const char* line : {"Crop c 2 0 0 2 1 1 x c", "Crop c 0 3 0 1 1 1 x c",
                           "Crop c 0 0 1 1 1 2 x c", "Crop c -1 0 0 1 1 1 x c",
                           "Crop c 0 0 0 1 -1 1 x c", "Crop c 0 0 0 1 1 2147483647 x c"}) {
    LayerFixture f;
    f.AddBottom("x", {1, 3, 3, 2}, 4, 0, {});
    EXPECT_EQ(f.Build(line), kSizeMismatch) << line;
  }
}

TEST(ReshapingLayers, Pad2dPadsEveryImage) {
  LayerFixture f;
  f.AddBottom("x", {2, 2, 2, 1}, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  // The pads are given as top, bottom, left, right, so both extents grow from 2 to 5: 2 + 1 + 2
  // rows and 2 + 3 + 0 columns.
  ASSERT_EQ(f.Build("Pad2d p 1 2 3 0 x p"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  ASSERT_EQ(Extents(f.Top()), (std::vector<std::int32_t>{2, 5, 5, 1}));
  const std::vector<float> y = f.TopValues();
  for (std::int32_t n = 0; n < 2; ++n) {
    for (std::int32_t r = 0; r < 5; ++r) {
      for (std::int32_t col = 0; col < 5; ++col) {
        float want = 0;
        // Bottom pixels sit in rows 1 and 2, columns 3 and 4; the rest must be zero. The last
        // pixel of image 1, at row 2 and column 4, gives 4 + 2 + 1 + 1 = 8.
        if (r >= 1 && r <= 2 && col >= 3) want = static_cast<float>(n * 4 + (r - 1) * 2 + col - 3 + 1);
        EXPECT_EQ(y[(n * 5 + r) * 5 + col], want) << n << " " << r << " " << col;
      }
    }
  }
  LayerFixture bad;
  bad.AddBottom("x", {1, 2, 2, 1}, 4, 0, {});
  DiagCapture capture;
  // A negative pad is refused even though 2 + 1 - 2 would still leave one row.
  EXPECT_EQ(bad.Build("Pad2d p 1 -2 3 0 x p"), kSizeMismatch);
  EXPECT_EQ(capture.text(), "p parameters error in neg_count == 0\n");
}

TEST(ReshapingLayers, ConstantBottomsFoldAndMissingBottomsFail) {
  for (const char* line : {"Reshape r 0 0 0 -1 k y", "Transpose t 0 2 1 3 k y",
                           "Crop c 0 0 0 1 1 1 k y"}) {
    LayerFixture f;
    f.AddBottom("k", {1, 1, 2, 1}, 4, 0, {7, 9}, /*constant=*/true);
    ASSERT_EQ(f.Build(line), kOk) << line;
    // Forward is not called here. The value read next must already have been computed during
    // Build, from the constant bottom.
    EXPECT_TRUE(f.layer->IsConstant()) << line;
    EXPECT_EQ(f.TopValues()[0], 7.0f) << line;
  }
  // These two layers stay non-constant even when their bottom is constant, so their result is not
  // to be expected before Forward.
  for (const char* line : {"Flatten f k y", "Pad2d p 0 0 0 0 k y"}) {
    LayerFixture f;
    f.AddBottom("k", {1, 1, 2, 1}, 4, 0, {7, 9}, true);
    ASSERT_EQ(f.Build(line), kOk);
    EXPECT_FALSE(f.layer->IsConstant()) << line;
  }
  for (const char* line : {"Flatten f nope y", "Reshape r 0 0 0 0 nope y", "Crop c 0 0 0 1 1 1 nope y"}) {
    LayerFixture f;
    // A fresh capture for each line keeps the messages apart; the exact comparison below would
    // fail if text from an earlier line were still in it.
    DiagCapture capture;
    EXPECT_EQ(f.Build(line), kNotFound) << line;
    EXPECT_EQ(capture.text(), "Can not find layer name = nope !!!\n");
  }
}

}  // namespace
}  // namespace ferrolin
