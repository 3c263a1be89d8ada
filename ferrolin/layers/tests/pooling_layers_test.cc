// The pooling layers: output sizes of the three roundings, the averages'
// divisors (padding, the global power of two), the fixed-point rescaling and
// its saturation, the refused lines, and float pooling against oneDNN's.
#include <gtest/gtest.h>

#include <cstdint>
#include <dnnl.hpp>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/pooling_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/op/tests/float_test_values.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// Values equal their own index, so an expected average can be worked out from the cell positions
// alone.
std::vector<float> Ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// With height 5, kernel 2 and stride 2, (5 - 2) / 2 is 1.5. Rounding up gives 3 windows and
// rounding down gives 2. The third window holds only row 4, so its average is 4 / 1 and not 4 / 2.
// PoolingV2 lines carry four pads where the others carry two, which shifts the later fields.
TEST(PoolingLayers, OutputSizesOfTheThreeRoundings) {
  // H 5, kernel 2, stride 2: the ceiling keeps a last window of one row.
  const struct {
    const char* line;
    std::int32_t out_h;
    std::vector<float> expected;  // AVE of a 5 x 1 column 0..4
  } cases[] = {
      {"Pooling p 2 1 2 1 0 0 4 0 AVE x p", 3, {0.5f, 2.5f, 4.0f}},
      {"PoolingDown p 2 1 2 1 0 0 4 0 AVE x p", 2, {0.5f, 2.5f}},
      {"PoolingV2 p 2 1 2 1 0 0 0 0 4 0 AVE x p", 2, {0.5f, 2.5f}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 5, 1, 1}, 4, 0, Ramp(5));
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    EXPECT_EQ(f.Top()->Height(), c.out_h) << c.line;
    EXPECT_EQ(f.Top()->Width(), 1) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), c.expected) << c.line;
  }
}

TEST(PoolingLayers, FloatAverageCountsInputCellsOnly) {
  LayerFixture f;
  // Shapes given to AddBottom are in n, h, w, c order, so this is a 3 x 3 image of one channel.
  f.AddBottom("x", {1, 3, 3, 1}, 4, 0, Ramp(9));
  ASSERT_EQ(f.Build("Pooling p 3 3 1 1 1 1 4 0 AVE x p"), kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> out = f.TopValues();
  ASSERT_EQ(out.size(), 9u);
  EXPECT_FLOAT_EQ(out[0], (0 + 1 + 3 + 4) / 4.0f);  // corner: 4 cells
  EXPECT_FLOAT_EQ(out[1], (0 + 1 + 2 + 3 + 4 + 5) / 6.0f);
  // The centre window is the only one wholly inside the image: 36 / 9 = 4.
  EXPECT_FLOAT_EQ(out[4], 4.0f);
}

TEST(PoolingLayers, FixedPointDivisorsAndRescaling) {
  // `bottom_fl` is the input's fixed-point position, and the top's is the number after the type in
  // the line. Their difference is the shift: a bottom at 0 and a top at 3 turn 9000 into 72000,
  // which must clamp to 2047 and not wrap to 6464. Halves round upwards, so -1.5 becomes -1. In
  // the last two cases, stride 2 over four rows puts a third window at row 4, outside the input.
  const struct {
    const char* line;
    std::int32_t type, bottom_fl;
    Shape shape;
    std::vector<float> in;
    std::vector<float> expected;
  } cases[] = {
      // A 3 x 2 window of 4s: the global word divides 24 by 4, else by 6.
      {"PoolingDown p 3 2 3 2 0 0 1 0 AVE x p GLOBAL", 1, 0, {1, 3, 2, 1}, {4, 4, 4, 4, 4, 4}, {6}},
      {"PoolingDown p 3 2 3 2 0 0 1 0 AVE x p global", 1, 0, {1, 3, 2, 1}, {4, 4, 4, 4, 4, 4}, {4}},
      {"PoolingDown p 3 2 3 2 0 0 1 0 AVE x p", 1, 0, {1, 3, 2, 1}, {4, 4, 4, 4, 4, 4}, {4}},
      {"Pooling p 3 2 3 2 0 0 1 0 AVE x p", 1, 0, {1, 3, 2, 1}, {4, 4, 4, 4, 4, 4}, {4}},
      // Shift -1: 2.5 rounds to 3, -2.5 to -2.
      {"Pooling p 1 1 1 1 0 0 1 0 MAX x p", 1, 1, {1, 1, 1, 2}, {5, -5}, {3, -2}},
      // The int16 average saturates at 2047; a left-shifted maximum too
      // (not its low 16 bits).
      {"Pooling p 1 2 1 2 0 0 2 0 AVE x p", 2, 0, {1, 1, 2, 1}, {3000, 3000}, {2047}},
      {"Pooling p 1 2 1 2 0 0 2 3 MAX x p", 2, 0, {1, 1, 2, 1}, {9000, 100}, {2047}},
      {"Pooling p 1 2 1 2 0 0 2 0 MAX x p", 2, 1, {1, 1, 2, 1}, {-3, -4}, {-1}},
      // With pads, the integer average divides by the input cells too.
      {"Pooling p 3 3 1 1 1 1 1 0 AVE x p", 1, 0, {1, 2, 2, 1}, {8, 8, 8, 8}, {8, 8, 8, 8}},
      // A window past the input's end writes 0.
      {"Pooling p 1 1 2 1 0 0 1 0 MAX x p", 1, 0, {1, 4, 1, 1}, {-7, -7, -7, -7}, {-7, -7, 0}},
      {"Pooling p 1 1 2 1 0 0 4 0 MAX x p", 4, 0, {1, 4, 1, 1}, {-7, -7, -7, -7}, {-7, -7, 0}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", c.shape, c.type, c.bottom_fl, c.in);
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk) << c.line;
    std::vector<float> out;
    const Blob* top = f.Top();
    for (std::int32_t i = 0; i < top->Count(); ++i) {
      // The elements are read in the type the top stores, so integer results are compared as raw
      // fixed-point numbers without any scaling.
      switch (top->DataType()) {
        case 1:
          out.push_back(top->DataAs<std::int8_t>()[i]);
          break;
        case 2:
          out.push_back(top->DataAs<std::int16_t>()[i]);
          break;
        default:
          out.push_back(top->DataAs<float>()[i]);
          break;
      }
    }
    EXPECT_EQ(out, c.expected) << c.line;
  }
}

TEST(PoolingLayers, V2HandsTheMaximumOutAsStored) {
  for (const char* word :
       {"PoolingV2 p 1 2 1 2 0 0 0 0 4 0 MAX x p", "Pooling p 1 2 1 2 0 0 4 0 MAX x p"}) {
    ferrolin_test::DiagCapture diag;  // the bottom and top types differ
    LayerFixture f;
    f.AddBottom("x", {1, 1, 2, 1}, 1, 7, {100, -3});
    ASSERT_EQ(f.Build(word), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    // The input is int8 with fl 7. Pooling converts 100 to its real value 100 / 128 = 0.78125,
    // while PoolingV2 passes the stored 100 on. rfind with position 0 tests for the prefix, and
    // the quotient is exact in float, so == is enough.
    const float expected = std::string(word).rfind("PoolingV2", 0) == 0 ? 100.0f : 100.0f / 128;
    EXPECT_EQ(f.TopValues(), std::vector<float>({expected})) << word;
  }
}

TEST(PoolingLayers, RefusedLinesAndGlobalWord) {
  // Setup refuses windows no kernel can make and integer tops over another
  // bottom type; Forward refuses a top type without a kernel.
  const struct {
    // `forward` is read only where Build succeeds; in the refused rows its kOk is a filler. A
    // kernel or stride of 0 gives a type mismatch, while a kernel of 9 over a height of 4 gives a
    // size mismatch.
    const char* line;
    std::int32_t bottom_type;
    Status build, forward;
  } cases[] = {
      {"Pooling p 0 2 1 1 0 0 4 0 MAX x p", 4, kTypeMismatch, kOk},
      {"PoolingV2 p 2 2 0 1 0 0 0 0 4 0 MAX x p", 4, kTypeMismatch, kOk},
      {"Pooling p 2 2", 4, kNotFound, kOk},  // no names: nothing to bind
      {"Pooling p 2 2 1 1 0 0 1 0 MAX x p", 2, kTypeMismatch, kOk},
      {"Pooling p 2 2 1 1 0 0 2 0 AVE x p", 4, kTypeMismatch, kOk},
      {"Pooling p 9 2 1 1 0 0 4 0 AVE x p", 4, kSizeMismatch, kOk},
      {"Pooling p 2 2 1 1 0 0 3 0 MAX x p", 4, kOk, kTypeMismatch},
      {"PoolingV2 p 2 2 1 1 0 0 0 0 1 0 MAX x p", 1, kOk, kTypeMismatch},
      {"Pooling p 2 2 1 1 0 0 4 0 MAX y p", 4, kNotFound, kOk},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 4, 4, 2}, c.bottom_type, 0, Ramp(32));
    // Keeps the refusals' messages out of the test log; this loop compares only the statuses.
    ferrolin_test::DiagCapture diag;
    ASSERT_EQ(f.Build(c.line), c.build) << c.line;
    if (c.build == kOk) {
      EXPECT_EQ(f.layer->Forward(), c.forward) << c.line;
    }
  }
  {
    ferrolin_test::DiagCapture diag;
    LayerFixture f;
    f.AddBottom("x", {1, 4, 4, 2}, 2, 0, Ramp(32));
    // The status of this combination is covered by the table above, so only the message is looked
    // at, as a substring because other text may surround it.
    f.Build("Pooling p 2 2 1 1 0 0 1 0 MAX x p");
    EXPECT_NE(diag.text().find("MAX Pooling only supports bottom and top data type same!!!"),
              std::string::npos);
  }
  PoolingDownLayer down;
  // Parsing alone decides the flag, so no blobs are needed. The word must be in capitals, a second
  // parse on the same object has to clear the earlier setting, and plain Pooling ignores the word
  // altogether.
  down.ParseParam("PoolingDown p 2 2 1 1 0 0 4 0 AVE x p GLOBAL");
  EXPECT_TRUE(down.IsGlobalPooling());
  down.ParseParam("PoolingDown p 2 2 1 1 0 0 4 0 AVE x p global");
  EXPECT_FALSE(down.IsGlobalPooling());
  PoolingLayer plain;
  plain.ParseParam("Pooling p 2 2 1 1 0 0 4 0 AVE x p GLOBAL");
  EXPECT_FALSE(plain.IsGlobalPooling());
}

TEST(PoolingLayers, CheckParamReportsTheWindow) {
  ferrolin_test::DiagCapture diag;
  PoolingLayer p;
  p.ParseParam("Pooling p 3 3 2 2 1 0 4 0 MAX x p");
  // No Setup has run, so the report shows a bottom of 0 x 0. It prints a single number each for
  // kernel, stride and pad.
  p.CheckParam();
  EXPECT_EQ(diag.text(),
            "p parameters error.\nbottom w = 0, h = 0\n"
            "kernel = 3, stride = 2, pad = 1, top = 4, pooling = MAX\n");
  diag.Clear();
  PoolingV2Layer v2;
  v2.ParseParam("PoolingV2 p 3 3 2 2 1 0 1 0 4 0 MAX x p");
  // Four pads of 1, 0, 1, 0 are acceptable to PoolingV2, so its check prints nothing.
  v2.CheckParam();
  EXPECT_EQ(diag.text(), "");
}

// oneDNN's pooling over an NHWC tensor with the given pads.
std::vector<float> PeerPool(dnnl::algorithm algorithm, const std::vector<float>& in, int n, int h,
                            int w, int c, int k, int s, int pt, int pb, int pl, int pr) {
  using tag = dnnl::memory::format_tag;
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(eng);
  // Integer division rounds down, as PoolingV2 does. Height 9 with pads 1 + 1, kernel 3 and stride
  // 2 gives 8 / 2 + 1 = 5, and width 8 gives 7 / 2 + 1 = 4.
  const int oh = (h + pt + pb - k) / s + 1, ow = (w + pl + pr - k) / s + 1;
  // oneDNN takes logical extents in n, c, h, w order whatever the layout; the nhwc tag is what
  // describes the memory.
  const dnnl::memory::desc src({n, c, h, w}, dnnl::memory::data_type::f32, tag::nhwc);
  const dnnl::memory::desc dst({n, c, oh, ow}, dnnl::memory::data_type::f32, tag::nhwc);
  const dnnl::pooling_forward::desc d(dnnl::prop_kind::forward_inference, algorithm, src, dst,
                                      {s, s}, {k, k}, {pt, pl}, {pb, pr});
  // The input is copied because the memory object wants a non-const pointer. Both memory objects
  // only wrap these vectors, so the vectors must outlive the execution.
  std::vector<float> x = in, y(static_cast<size_t>(n) * oh * ow * c);
  dnnl::memory sm(src, eng, x.data()), dm(dst, eng, y.data());
  dnnl::pooling_forward(dnnl::pooling_forward::primitive_desc(d, eng))
      .execute(stream, {{DNNL_ARG_SRC, sm}, {DNNL_ARG_DST, dm}});
  // Execution may be asynchronous, so y must not be read before the stream is done.
  stream.wait();
  return y;
}

TEST(PoolingLayers, FloatPoolingAgreesWithOneDnn) {
  // The peer excludes padding from the average's divisor, which is the rule the layers follow. 70
  // channels leave a remainder of 6 after groups of 16, and the case with pads 2, 0, 1, 2 would
  // expose swapped sides.
  const struct {
    const char* kind;
    dnnl::algorithm peer;
    int n, h, w, c, k, s, pt, pb, pl, pr;
  } cases[] = {
      {"MAX", dnnl::algorithm::pooling_max, 2, 9, 8, 70, 3, 2, 1, 1, 1, 1},
      {"MAX", dnnl::algorithm::pooling_max, 1, 7, 7, 5, 2, 2, 0, 0, 0, 0},
      {"AVE", dnnl::algorithm::pooling_avg_exclude_padding, 2, 9, 8, 70, 3, 2, 1, 1, 1, 1},
      {"AVE", dnnl::algorithm::pooling_avg_exclude_padding, 1, 6, 7, 3, 3, 1, 2, 0, 1, 2},
      // Without pads every window is whole: both of oneDNN's averages agree.
      {"AVE", dnnl::algorithm::pooling_avg_include_padding, 1, 8, 8, 16, 2, 2, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::vector<float> in =
        ferrolin_test::RandomFloats(static_cast<size_t>(c.n) * c.h * c.w * c.c, 9);
    // The pads go into the line as top, bottom, left, right, after kernel and stride for each
    // direction. PeerPool receives the same order and regroups it for oneDNN.
    const std::string line = "PoolingV2 p " + std::to_string(c.k) + " " + std::to_string(c.k) +
                             " " + std::to_string(c.s) + " " + std::to_string(c.s) + " " +
                             std::to_string(c.pt) + " " + std::to_string(c.pb) + " " +
                             std::to_string(c.pl) + " " + std::to_string(c.pr) + " 4 0 " + c.kind +
                             " x p";
    LayerFixture f;
    f.AddBottom("x", {c.n, c.h, c.w, c.c}, 4, 0, in);
    ASSERT_EQ(f.Build(line), kOk) << line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> ours = f.TopValues();
    const std::vector<float> peer =
        PeerPool(c.peer, in, c.n, c.h, c.w, c.c, c.k, c.s, c.pt, c.pb, c.pl, c.pr);
    // Equal sizes also confirm that both sides round the output extents alike, and they keep the
    // loop inside `peer`.
    ASSERT_EQ(ours.size(), peer.size()) << line;
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_NEAR(ours[i], peer[i], 1e-6) << line << " " << i;
  }
}

}  // namespace
}  // namespace ferrolin
