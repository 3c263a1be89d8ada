// "Depth2Space" and "Space2Depth" against the depth-column-row rule, on one
// thread and on the worker pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// Each value equals its own index, so an output value tells which input element it came from. The
// largest case has 1080 elements, well within what a float holds exactly.
std::vector<float> Iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Input element of output element (n, y, x, k) of Depth2Space.
float DcrSource(Shape in, std::int32_t b, std::int32_t co, std::int32_t n, std::int32_t y,
                std::int32_t x, std::int32_t k) {
  // The position inside the block picks a run of co channels, row first. With b 2 and co 2, output
  // (1, 0) channel 1 reads channel (1 * 2 + 0) * 2 + 1 = 5 of input pixel (0, 0).
  const std::int32_t channel = ((y % b) * b + x % b) * co + k;
  return static_cast<float>(((n * in.h + y / b) * in.w + x / b) * in.c + channel);
}

// One pixel of 8 channels opens into a 2x2 square of 2 channels and folds back again. The memory
// order is the same on both sides, so the values stay 0 to 7 and only the shape changes.
TEST(DepthSpaceLayers, SmallBlocksByHand) {
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 8}, 4, 0, Iota(8));
  ASSERT_EQ(f.Build("Depth2Space d 2 x d"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Top()->Height(), 2);
  EXPECT_EQ(f.Top()->Channel(), 2);
  EXPECT_EQ(f.TopValues(), Iota(8));  // (0,0) 0 1, (0,1) 2 3, (1,0) 4 5, (1,1) 6 7

  LayerFixture back;
  back.AddBottom("y", {1, 2, 2, 2}, 4, 0, Iota(8));
  ASSERT_EQ(back.Build("Space2Depth s 2 y s"), kOk);
  ASSERT_EQ(back.layer->Forward(), kOk);
  EXPECT_EQ(back.Top()->Channel(), 8);
  EXPECT_EQ(back.TopValues(), Iota(8));
}

TEST(DepthSpaceLayers, EveryPathFollowsTheRuleAndRoundTrips) {
  // The second case has 10 channels for a block of 4: co is 2, so channels 8 and 9 reach no
  // output. The b 1 case must be a plain copy.
  const struct {
    Shape in;
    std::int32_t b, type, threads;
  } cases[] = {
      {{1, 1, 1, 4}, 2, 4, 1},   {{1, 3, 2, 10}, 2, 4, 1},  {{1, 2, 3, 9}, 3, 4, 1},
      {{1, 2, 2, 128}, 2, 4, 3}, {{2, 3, 4, 12}, 2, 2, 4},  {{2, 2, 2, 27}, 3, 1, 2},
      {{1, 3, 3, 5}, 1, 4, 1},   {{3, 2, 5, 36}, 3, 4, 4},
  };
  for (const auto& c : cases) {
    Net net;
    net.SetNumThreads(c.threads);
    const size_t count = static_cast<size_t>(c.in.n * c.in.h * c.in.w * c.in.c);
    const std::vector<float> x = Iota(count);
    LayerFixture f;
    f.AddBottom("x", c.in, c.type, 0, x);
    ASSERT_EQ(f.Build("Depth2Space d " + std::to_string(c.b) + " x d"), kOk);
    // The layer gets its net, and with it the thread count, after Build and before Forward.
    f.layer->SetNet(&net);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const Blob* t = f.Top();
    const std::int32_t co = c.in.c / (c.b * c.b);
    ASSERT_EQ(t->Num(), c.in.n);
    ASSERT_EQ(t->Height(), c.in.h * c.b);
    ASSERT_EQ(t->Channel(), co);
    std::vector<float> y;
    if (c.type == 1) for (auto v : f.TopValues<std::int8_t>()) y.push_back(v);
    if (c.type == 2) for (auto v : f.TopValues<std::int16_t>()) y.push_back(v);
    if (c.type == 4) y = f.TopValues();
    std::size_t i = 0;
    for (std::int32_t n = 0; n < t->Num(); ++n)
      for (std::int32_t r = 0; r < t->Height(); ++r)
        for (std::int32_t col = 0; col < t->Width(); ++col)
          for (std::int32_t k = 0; k < co; ++k, ++i) {
            float want = DcrSource(c.in, c.b, co, n, r, col, k);
            // The 8-bit case counts up to 215, past the signed range, so the expected value is
            // narrowed the same way: 200 becomes -56.
            if (c.type == 1) want = static_cast<float>(static_cast<std::int8_t>(want));
            ASSERT_EQ(y[i], want) << "b " << c.b << " c " << c.in.c << " type " << c.type;
          }
    // The way back needs every channel to have survived, which rules out the 10-channel case, and
    // it is run on floats only.
    if (co * c.b * c.b != c.in.c || c.type != 4) continue;
    LayerFixture g;
    g.AddBottom("y", {t->Num(), t->Height(), t->Width(), t->Channel()}, 4, 0, y);
    ASSERT_EQ(g.Build("Space2Depth s " + std::to_string(c.b) + " y s"), kOk);
    g.layer->SetNet(&net);
    ASSERT_EQ(g.layer->Forward(), kOk);
    EXPECT_EQ(g.TopValues(), x) << "b " << c.b;
  }
}

// Of 3 rows and 5 columns only 2 and 4 fill whole blocks, so row 2 and column 4 vanish. The first
// output pixel gathers 0, 1, 5, 6, and the second image starts at 15.
TEST(DepthSpaceLayers, Space2DepthDropsPartialBlocks) {
  LayerFixture f;
  f.AddBottom("x", {2, 3, 5, 1}, 4, 0, Iota(30));
  ASSERT_EQ(f.Build("Space2Depth s 2 x s"), kOk);
  ASSERT_EQ(f.Top()->ByteSize(), 2 * 1 * 2 * 4 * 4);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{0, 1, 5, 6, 2, 3, 7, 8, 15, 16, 20, 21, 17, 18, 22, 23}));
}

TEST(DepthSpaceLayers, RefusesBlocksBelowOne) {
  for (const char* line : {"Depth2Space d 0 x d", "Depth2Space d -2 x d", "Space2Depth s 0 x s"}) {
    LayerFixture f;
    // Build is expected to fail and Forward is not run, so the input needs no values.
    f.AddBottom("x", {1, 2, 2, 4}, 4, 0, {});
    EXPECT_EQ(f.Build(line), kTypeMismatch) << line;
  }
  LayerFixture f;
  // Must exist before Build, because the message is printed while the missing bottom is looked up.
  ferrolin_test::DiagCapture capture;
  EXPECT_EQ(f.Build("Depth2Space d 2 nope d"), kNotFound);
  EXPECT_EQ(capture.text(), "Can not find layer name = nope !!!\n");
}

}  // namespace
}  // namespace ferrolin
