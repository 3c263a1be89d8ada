// The cast layer: float to 32-bit integers by truncation, its target words,
// its four-dimensional top, and the targets its kernel cannot write.
#include "ferrolin/layers/cast_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;

TEST(CastLayer, TruncatesTowardZeroIntoInt32) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> x = {2.9f, -2.9f, -0.5f, 3.0e9f, nan};
  // Truncation drops the fraction, so -2.9 gives -2 and -0.5 gives 0. 3.0e9 lies above the int32
  // maximum of 2147483647, and like NaN it has to give INT32_MIN.
  const std::vector<std::int32_t> want = {2, -2, 0, INT32_MIN, INT32_MIN};
  // The words float32 and double are accepted too, yet yield the same int32 values.
  for (const char* target : {"int32", "float32", "double"}) {
    LayerFixture f;
    Blob* b = f.AddBottom("x", {1, 1, 1, 5}, 4, 0, {});
    // Shaped again with three dimensions, so that the check for four on the top shows they are not
    // copied from the bottom.
    ASSERT_EQ(b->AllocateZero(1, 1, 1, 5, 4, 0, 3, 0), kOk);
    std::memcpy(b->Data(), x.data(), 20);
    ASSERT_EQ(f.Build(std::string("Cast c ") + target + " x y"), kOk) << target;
    ASSERT_EQ(f.layer->Forward(), kOk);
    // Type 4 says just that elements take four bytes; the bits are int32, which is how the values
    // are read below.
    EXPECT_EQ(f.Top()->DataType(), 4);
    EXPECT_EQ(f.Top()->NumDims(), 4);
    EXPECT_EQ(f.TopValues<std::int32_t>(), want) << target;
  }
}

TEST(CastLayer, RefusesWhatItCannotWrite) {
  const struct {
    const char* line;
    std::int32_t type;
    Status want;
    const char* message;
  } cases[] = {
      {"Cast c int16 x y", 4, kTypeMismatch, nullptr},
      {"Cast c int8 x y", 4, kTypeMismatch, nullptr},
      {"Cast c int32 x y", 1, kTypeMismatch, nullptr},
      {"Cast c int32 nowhere y", 4, kNotFound, "Can not find layer name = nowhere !!!\n"},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 2}, c.type, 0, {1, 2});
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
    // A null message means that some text must be printed, without fixing its wording.
    if (c.message != nullptr) {
      EXPECT_EQ(capture.text(), c.message);
    } else {
      EXPECT_FALSE(capture.text().empty());
    }
  }
}

}  // namespace
}  // namespace ferrolin
