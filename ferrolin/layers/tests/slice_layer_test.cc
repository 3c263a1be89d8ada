// "Slice" over hand-made bottoms: the cuts, the fraction-length moves, the
// arena layout, the channel Backward and the refused lines.
#include "ferrolin/layers/slice_layer.h"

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

// The value of an element is its flat index in the bottom, which is what ExpectCuts recomputes for
// comparison.
std::vector<float> Iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Runs the line over bottom "x" and checks every top element against the
// element of the bottom it must come from.
void ExpectCuts(const std::string& line, Shape s, std::int32_t axis,
                const std::vector<std::int32_t>& starts, const std::vector<std::int32_t>& sizes) {
  // A failed ASSERT returns from this helper only, so the caller goes on with its remaining lines.
  // The messages carry the line text to show which one failed.
  LayerFixture f;
  f.AddBottom("x", s, 4, 0, Iota(static_cast<size_t>(s.n * s.h * s.w * s.c)));
  ASSERT_EQ(f.Build(line), kOk) << line;
  ASSERT_EQ(f.layer->Forward(), kOk);
  auto& slice = f.As<SliceLayer>();
  ASSERT_EQ(static_cast<size_t>(slice.NumOutputs()), sizes.size());
  for (size_t j = 0; j < sizes.size(); ++j) {
    const Blob* t = slice.Top(j);
    // The axis argument is an index into this array, 0 to 3 for image, height, width and channel.
    // It is not the axis number in the layer line, where 1 means channel, 2 height and 3 width.
    const std::int32_t extent[4] = {t->Num(), t->Height(), t->Width(), t->Channel()};
    ASSERT_EQ(extent[axis], sizes[j]) << line << " top " << j;
    const std::vector<float> y = f.Values(t);
    for (std::int32_t n = 0; n < t->Num(); ++n)
      for (std::int32_t r = 0; r < t->Height(); ++r)
        for (std::int32_t c = 0; c < t->Width(); ++c)
          for (std::int32_t k = 0; k < t->Channel(); ++k) {
            std::int32_t in[4] = {n, r, c, k};
            // Only the cut axis is shifted. For the {2, 7, 3, 2} bottom cut at row 4, the second
            // top's first element of image 1 maps to row 4, so the value is (1 * 7 + 4) * 3 * 2 =
            // 66, found at y[18].
            in[axis] += starts[j];
            const float want = static_cast<float>(((in[0] * s.h + in[1]) * s.w + in[2]) * s.c + in[3]);
            ASSERT_EQ(y[((n * t->Height() + r) * t->Width() + c) * t->Channel() + k], want)
                << line << " top " << j;
          }
  }
}

TEST(SliceLayer, CutsAlongEachAxis) {
  // After the bottom come the axis, the number of cut points, the points, the number of tops and
  // then the tops. Points 3 and 5 on 8 channels give parts of 3, 2 and 3.
  ExpectCuts("Slice s x 1 2 3 5 3 a 0 b 0 c 0", {1, 2, 2, 8}, 3, {0, 3, 5}, {3, 2, 3});
  // With no points the parts are equal, and 8 / 3 gives 2 channels each. Channels 6 and 7 go to no
  // top.
  ExpectCuts("Slice s x 1 0 3 a 0 b 0 c 0", {1, 2, 2, 8}, 3, {0, 2, 4}, {2, 2, 2});
  // Along the height the remainder is not dropped: 10 / 3 gives 3 rows, and the last top takes the
  // 4 that are left. The width behaves the same way below, with 5 columns split into 2 and 3.
  ExpectCuts("Slice s x 2 0 3 a 0 b 0 c 0", {1, 10, 2, 3}, 1, {0, 3, 6}, {3, 3, 4});
  ExpectCuts("Slice s x 2 1 4 2 a 0 b 0", {2, 7, 3, 2}, 1, {0, 4}, {4, 3});
  ExpectCuts("Slice s x 3 0 2 a 0 b 0", {2, 3, 5, 2}, 2, {0, 2}, {2, 3});
  ExpectCuts("Slice s x 3 2 1 3 3 a 0 b 0 c 0", {2, 2, 6, 3}, 2, {0, 1, 3}, {1, 2, 3});
}

TEST(SliceLayer, EqualPartsFollowEveryNewShape) {
  LayerFixture f;
  Blob* x = f.AddBottom("x", {1, 10, 1, 1}, 4, 0, {});
  ASSERT_EQ(f.Build("Slice s x 2 0 3 a 0 b 0 c 0"), kOk);
  auto& slice = f.As<SliceLayer>();
  EXPECT_EQ(slice.SlicePoints(), (std::vector<std::int32_t>{0, 3, 6}));
  // The bottom changes shape under the built layer, and Setup runs again on the same store. The
  // points must be worked out anew, 13 / 3 = 4, not kept from the first shape, and the last top
  // gets 13 - 8 = 5 rows.
  ASSERT_EQ(x->AllocateZero(1, 13, 1, 1, 4, 0, 4, 0), kOk);
  ASSERT_EQ(f.layer->Setup(f.store), kOk);
  EXPECT_EQ(slice.SlicePoints(), (std::vector<std::int32_t>{0, 4, 8}));
  EXPECT_EQ(slice.Top(2)->Height(), 5);
}

TEST(SliceLayer, MovesEachTopToItsFractionLength) {
  // The bottom's fraction length is 5 for int16 and 4 otherwise. Int8 values 100 and -100 double
  // and are held at 127 and -128, so the lower bound is one further out than in the Crop test.
  // Int16 is held at 2047 and -2047, as 1000 * 8 shows. Halving rounds ties upwards: -5 gives -2.
  const struct {
    std::int32_t type, top_fl;
    std::vector<float> in, want;
  } cases[] = {
      {1, 5, {100, -100}, {127, -128}},
      {1, 3, {5, -5}, {3, -2}},
      {2, 6, {1000, -1000}, {2000, -2000}},
      {2, 8, {1000, -1000}, {2047, -2047}},
      {4, 2, {1.0f, -8}, {0.25f, -2}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    // Two tops share four channels, so the first takes both values under test and the zeros go to
    // the second.
    f.AddBottom("x", {1, 1, 1, 4}, c.type, c.type == 2 ? 5 : 4, {c.in[0], c.in[1], 0, 0});
    const std::string line = "Slice s x 1 0 2 a " + std::to_string(c.top_fl) + " b " +
                             std::to_string(c.top_fl);
    ASSERT_EQ(f.Build(line), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const Blob* a = f.As<SliceLayer>().Top(0);
    std::vector<float> y;
    if (c.type == 1) for (auto v : f.Values<std::int8_t>(a)) y.push_back(v);
    if (c.type == 2) for (auto v : f.Values<std::int16_t>(a)) y.push_back(v);
    if (c.type == 4) y = f.Values(a);
    EXPECT_EQ(y, c.want) << line << " type " << c.type;
  }
}

TEST(SliceLayer, TopsSitBackToBackOn32ByteBoundaries) {
  LayerFixture f;
  f.AddBottom("x", {1, 1, 1, 8}, 4, 0, Iota(8));
  ASSERT_EQ(f.Build("Slice s x 1 1 3 2 a 0 b 0"), kOk);
  auto& slice = f.As<SliceLayer>();
  // Top a needs 3 * 4 = 12 bytes and top b 5 * 4 = 20. Each is rounded up to 32, which puts b at
  // offset 32 and the total at 64.
  EXPECT_EQ(slice.OutputBytes(), 64);
  const auto* base = static_cast<std::uint8_t*>(f.arena->Data());
  EXPECT_EQ(slice.Top(0)->Data(), base);
  EXPECT_EQ(slice.Top(1)->Data(), base + 32);
  ASSERT_EQ(f.layer->Forward(), kOk);
  EXPECT_EQ(f.Values(slice.Top(1)), (std::vector<float>{3, 4, 5, 6, 7}));
}

TEST(SliceLayer, BackwardJoinsChannelGradients) {
  LayerFixture f;
  f.AddBottom("x", {1, 2, 1, 5}, 4, 0, {});
  ASSERT_EQ(f.Build("Slice s x 1 1 2 2 a 0 b 0"), kOk);
  Blob ga, gb;
  ASSERT_EQ(ga.AllocateZero(1, 2, 1, 2, 4, 0, 4, 0), kOk);
  ASSERT_EQ(gb.AllocateZero(1, 2, 1, 3, 4, 0, 4, 0), kOk);
  const float a[] = {1, 2, 6, 7};
  const float b[] = {3, 4, 5, 8, 9, 10};
  ASSERT_EQ(ga.SetData(a, sizeof(a)), kOk);
  ASSERT_EQ(gb.SetData(b, sizeof(b)), kOk);
  // Starting from an error value proves that Backward itself writes kOk.
  Status status = kSizeMismatch;
  const std::vector<Edge> edges = f.layer->Backward({&ga, &gb}, &status);
  ASSERT_EQ(status, kOk);
  ASSERT_EQ(edges.size(), 1u);
  // The gradients are joined row by row, not one blob after the other: 1 2 from a and 3 4 5 from b
  // make the first row, then 6 7 and 8 9 10 the second.
  EXPECT_EQ(f.Values(f.As<SliceLayer>().BottomGradient()),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  LayerFixture rows;
  rows.AddBottom("x", {1, 4, 1, 1}, 4, 0, {});
  ASSERT_EQ(rows.Build("Slice s x 2 1 2 2 a 0 b 0"), kOk);
  Blob g;
  ASSERT_EQ(g.AllocateZero(1, 2, 1, 1, 4, 0, 4, 0), kOk);
  // Both tops have two rows, so one blob can stand in for both gradients. Backward is supported
  // for channel cuts; a height cut returns no edges and sets the status, which still held kOk from
  // the call above.
  EXPECT_TRUE(rows.layer->Backward({&g, &g}, &status).empty());
  EXPECT_EQ(status, kTypeMismatch);
}

TEST(SliceLayer, RefusesCutsOutsideTheAxis) {
  // Bad points, counts or tops give kSizeMismatch, while an axis outside 1 to 3 gives
  // kTypeMismatch. A point at 8 on 8 channels is refused because the last top would start where
  // the axis ends.
  const struct {
    const char* line;
    Status want;
  } cases[] = {
      {"Slice s x 1 2 5 3 3 a 0 b 0 c 0", kSizeMismatch},   // not increasing
      {"Slice s x 1 2 3 9 3 a 0 b 0 c 0", kSizeMismatch},   // past the axis
      {"Slice s x 1 2 3 8 3 a 0 b 0 c 0", kSizeMismatch},   // an empty last top
      {"Slice s x 1 1 3 3 a 0 b 0 c 0", kSizeMismatch},     // points for two of three
      {"Slice s x 1 0 0", kSizeMismatch},                   // no tops
      {"Slice s x 1 0 2 a 0 b", kSizeMismatch},             // a top without its fl
      {"Slice s x 0 0 2 a 0 b 0", kTypeMismatch},
      {"Slice s x 4 0 2 a 0 b 0", kTypeMismatch},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 1, 1, 8}, 4, 0, {});
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
  }
  LayerFixture one;
  one.AddBottom("x", {1, 1, 1, 8}, 4, 0, {});
  ASSERT_EQ(one.Build("Slice s x 1 0 1 a 0"), kOk);
  EXPECT_EQ(one.layer->Forward(), kOk);
  // A single top passes Build and Forward; only CheckParam reports it. The capture starts after
  // those two calls, so the text compared is that of CheckParam alone.
  DiagCapture capture;
  one.layer->CheckParam();
  EXPECT_EQ(capture.text(), "s parameters error in top_blobs_.size() > 1\n");
}

}  // namespace
}  // namespace ferrolin
