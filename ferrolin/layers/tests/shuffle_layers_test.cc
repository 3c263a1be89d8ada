// "Shuffle" and "ShuffleNet" over hand-made bottoms.
#include "ferrolin/layers/shuffle_net_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

TEST(ShuffleLayers, ShuffleInterleavesGroupsOfEveryImage) {
  // order[k] is the bottom channel that ends up in top channel k. Six channels in 3 groups make
  // pairs, and taking one channel from each pair in turn gives 0 2 4 1 3 5. A shuffle of 2 moves
  // channels in blocks of two. When the block is as long as the group, as with 8 channels, 2
  // groups and a shuffle of 4, nothing moves.
  const struct {
    std::int32_t c, group, shuffle;
    std::vector<float> order;
  } cases[] = {
      {6, 3, 1, {0, 2, 4, 1, 3, 5}},
      {8, 2, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
      {8, 2, 2, {0, 1, 4, 5, 2, 3, 6, 7}},
      {10, 4, 1, {0, 2, 4, 6, 1, 3, 5, 7, 8, 9}},  // the last two stay put
  };
  for (const auto& c : cases) {
    for (std::int32_t type : {1, 2, 4}) {
      LayerFixture f;
      std::vector<float> x;
      // Six pixels are 2 images of 3 rows and 1 column. The value p * 10 + k names both pixel and
      // channel, which stays unique because k is below 10, and the largest, 57, still fits int8.
      for (std::int32_t p = 0; p < 6; ++p) {
        for (std::int32_t k = 0; k < c.c; ++k) x.push_back(static_cast<float>(p * 10 + k));
      }
      f.AddBottom("x", {2, 3, 1, c.c}, type, 0, x);
      // The shuffle length comes before the group count in the line, the reverse of their order in
      // the case table.
      const std::string line =
          "Shuffle s " + std::to_string(c.shuffle) + " " + std::to_string(c.group) + " x s";
      ASSERT_EQ(f.Build(line), kOk) << line;
      ASSERT_EQ(f.layer->Forward(), kOk);
      std::vector<float> y;
      if (type == 1) for (auto v : f.TopValues<std::int8_t>()) y.push_back(v);
      if (type == 2) for (auto v : f.TopValues<std::int16_t>()) y.push_back(v);
      if (type == 4) y = f.TopValues();
      ASSERT_EQ(y.size(), x.size());
      for (std::int32_t p = 0; p < 6; ++p) {
        for (std::int32_t k = 0; k < c.c; ++k) {
          ASSERT_EQ(y[p * c.c + k], p * 10 + c.order[k]) << line << " type " << type;
        }
      }
    }
  }
  // A shuffle length or group count that is not positive is refused in Build, before either could
  // be used as a divisor.
  for (const char* line : {"Shuffle s 0 2 x s", "Shuffle s 1 0 x s", "Shuffle s 1 -2 x s"}) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 4}, 4, 0, {});
    ferrolin_test::DiagCapture capture;
    EXPECT_EQ(f.Build(line), kTypeMismatch) << line;
  }
}

TEST(ShuffleLayers, ShuffleNetInterleavesHalvesIntoTwoTops) {
  LayerFixture f;
  f.AddBottom("a", {2, 1, 1, 4}, 4, 0, {0, 1, 2, 3, 10, 11, 12, 13});
  f.AddBottom("b", {2, 1, 1, 4}, 4, 0, {100, 101, 102, 103, 110, 111, 112, 113});
  // After the bottoms come the shuffle length and the number of tops, then a name and fraction
  // length for each top. Channels alternate between a and b, and the joined row is cut in half: 0
  // 100 1 101 goes to t0 and 2 102 3 103 to t1, separately for each image.
  ASSERT_EQ(f.Build("ShuffleNet sn 2 a b 1 2 t0 0 t1 0"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  auto& layer = f.As<ShuffleNetLayer>();
  EXPECT_EQ(f.Values(layer.Top(0)), (std::vector<float>{0, 100, 1, 101, 10, 110, 11, 111}));
  EXPECT_EQ(f.Values(layer.Top(1)), (std::vector<float>{2, 102, 3, 103, 12, 112, 13, 113}));
  // Each top holds 2 * 4 floats, which is 32 bytes, and there are two.
  EXPECT_EQ(layer.OutputBytes(), 64);
}

TEST(ShuffleLayers, ShuffleNetMovesBlocksToEachTopsFractionLength) {
  // From 4 to 3 the value is halved and ties round upwards, so 5 gives 3 and -5 gives -2. From 4
  // to 5 it doubles, and 200 is held at 127. Int16 stops at 2047, since 1000 * 4 does not fit.
  // Floats are scaled too, 1 * 2^(2 - 4) = 0.25, without the converted element size that Crop
  // needs.
  const struct {
    std::int32_t type, bottom_fl, top_fl;
    float in, want;
  } cases[] = {
      {1, 4, 3, 5, 3}, {1, 4, 3, -5, -2}, {1, 4, 5, 100, 127},
      {2, 4, 6, 1000, 2047}, {4, 4, 2, 1, 0.25f},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {1, 1, 1, 2}, c.type, c.bottom_fl, {c.in, c.in});
    f.AddBottom("b", {1, 1, 1, 2}, c.type, c.bottom_fl, {c.in, c.in});
    const std::string fl = std::to_string(c.top_fl);
    ASSERT_EQ(f.Build("ShuffleNet sn 2 a b 1 2 t0 " + fl + " t1 " + fl), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    // Element 1 of the second top comes from bottom b, so this reads the last block written rather
    // than the first.
    const Blob* t = f.As<ShuffleNetLayer>().Top(1);
    float y = 0;
    if (c.type == 1) y = f.Values<std::int8_t>(t)[1];
    if (c.type == 2) y = f.Values<std::int16_t>(t)[1];
    if (c.type == 4) y = f.Values(t)[1];
    EXPECT_EQ(y, c.want) << c.type << " " << c.in;
  }
}

TEST(ShuffleLayers, ShuffleNetRefusesMismatchedLines) {
  // The first five rows break the line itself: shuffle lengths 0 and 3, a single top, a single
  // bottom, and a last top without its fraction length. In the other three the line is good, but b
  // differs from a in channels, height or image count.
  const struct {
    const char* line;
    Shape b;
  } cases[] = {
      {"ShuffleNet sn 2 a b 0 2 t0 0 t1 0", {1, 1, 1, 4}},
      {"ShuffleNet sn 2 a b 3 2 t0 0 t1 0", {1, 1, 1, 4}},
      {"ShuffleNet sn 2 a b 1 1 t0 0", {1, 1, 1, 4}},
      {"ShuffleNet sn 1 a 1 2 t0 0 t1 0", {1, 1, 1, 4}},
      {"ShuffleNet sn 2 a b 1 2 t0 0 t1", {1, 1, 1, 4}},
      {"ShuffleNet sn 2 a b 1 2 t0 0 t1 0", {1, 1, 1, 6}},
      {"ShuffleNet sn 2 a b 1 2 t0 0 t1 0", {1, 2, 1, 4}},
      {"ShuffleNet sn 2 a b 1 2 t0 0 t1 0", {2, 1, 1, 4}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("a", {1, 1, 1, 4}, 4, 0, {});
    f.AddBottom("b", c.b, 4, 0, {});
    ferrolin_test::DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), kSizeMismatch) << c.line;
  }
  LayerFixture f;
  ferrolin_test::DiagCapture capture;
  f.AddBottom("a", {1, 1, 1, 4}, 4, 0, {});
  // A missing bottom has its own status, kNotFound, and a message that names the layer as well as
  // the bottom.
  EXPECT_EQ(f.Build("ShuffleNet sn 2 a nope 1 2 t0 0 t1 0"), kNotFound);
  EXPECT_EQ(capture.text(), "sn bottom error name = nope\n");
}

}  // namespace
}  // namespace ferrolin
