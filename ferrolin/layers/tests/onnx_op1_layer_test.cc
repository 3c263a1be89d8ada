// The single-input operator layer: its frame (line, weight records, typing,
// kernel choice, folding, backward) over hand-made bottoms, its element-wise
// kernels and its shape rules.
#include "ferrolin/layers/onnx_op1_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;
using ferrolin_test::FloatBytes;
using ferrolin_test::Shape;

Shape Row(size_t n) { return Shape{1, 1, 1, static_cast<std::int32_t>(n)}; }

// A refusal shows in the status Build returns and in the diagnostic text, and both are part of
// what callers see. In the third and fourth cases the bottom or the requested top has type 3,
// which even Cast does not accept.
TEST(OnnxOp1Frame, RefusalsAndTheirMessages) {
  const struct {
    const char* line;
    std::int32_t type;
    Status want;
    const char* message;
  } cases[] = {
      {"OnnxOp1 L Foo x y 4 0", 4, kTypeMismatch, "OP1: Foo not supported\n"},
      {"OnnxOp1 L Abs x y 4 0", 1, kTypeMismatch, "Only Cast support data type converting\n"},
      {"OnnxOp1 L Abs x y 3 0", 3, kTypeMismatch, "Data type not supported!\n"},
      {"OnnxOp1 L Cast x y 3 0", 4, kTypeMismatch, "Data type not supported!\n"},
      {"OnnxOp1 L Abs B y 4 0", 4, kNotFound, "Layer L cannot find bottom: B\n"},
      {"OnnxOp1 L DynReshape x y 4 0 S", 4, kNotFound, "Layer L cannot find bottom: S\n"},
      {"OnnxOp1 L Tile x y 4 0 x", 4, kSizeMismatch, "Layer L: input x is not constant\n"},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Row(2), c.type, 0, {1, 2});
    // Capture starts after the bottom is added, so the text holds what Build reports. It is
    // compared in full: a second message or a changed word fails the case.
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
    EXPECT_EQ(capture.text(), c.message) << c.line;
  }
}

TEST(OnnxOp1Frame, CastBindsEveryTypePair) {
  // Narrowing truncates toward zero, then keeps the low bits: 300 becomes 300 - 256 = 44, 200
  // becomes -56 and 40000.5 becomes 40000 - 65536 = -25536. Nothing saturates. The 1e10 case pins
  // the width of the intermediate integer: going through 64 bits would leave -7168 in the low 16
  // bits, not 0.
  const struct { std::int32_t in, out; float x, want; } cases[] = {
      {1, 4, -7, -7.0f}, {2, 1, 300, 44}, {4, 1, -1.9f, -1}, {4, 1, 200.0f, -56},
      {4, 2, 40000.5f, -25536}, {1, 2, -5, -5}, {4, 4, 2.5f, 2.5f},
      {4, 1, std::numeric_limits<float>::quiet_NaN(), 0}, {4, 2, 1e10f, 0},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Row(1), c.in, 0, {c.x});
    ASSERT_EQ(f.Build("OnnxOp1 L Cast x y " + std::to_string(c.out) + " 0"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    float got = 0;
    // The top must be read in the type the line asked for, not in the type of the bottom.
    switch (c.out) {
      case 1: got = f.TopValues<std::int8_t>()[0]; break;
      case 2: got = f.TopValues<std::int16_t>()[0]; break;
      default: got = f.TopValues()[0]; break;
    }
    EXPECT_EQ(got, c.want) << c.in << " -> " << c.out << " of " << c.x;
  }
}

TEST(OnnxOp1Frame, LineAttributesAndWeightRecords) {
  LayerFixture f;
  f.AddBottom("x", {1, 4, 1, 2}, 4, 0, {});
  ASSERT_EQ(f.Build("OnnxOp1 L Relu x y 4 0"), kOk);
  // The count is in bytes taken from the weight stream; an operator without weights must take
  // none, or the next layer's record would start at the wrong place.
  EXPECT_EQ(f.consumed, 0);
  EXPECT_EQ(f.Top()->Count(), 8);

  // Each float takes 4 bytes, so Selu's two parameters consume 8. The last two MulAddConst numbers
  // switch its two tensors on: with both, 2 * 8 floats make 64 bytes; with one, 32.
  const struct { const char* line; std::vector<float> weights; std::int64_t consumed; } cases[] = {
      {"OnnxOp1 L Selu x y 4 0", {1.6733f, 1.0507f}, 8},
      {"OnnxOp1 L LeakyRelu x y 4 0", {0.1f}, 4},
      {"OnnxOp1 L MulAddConst x y 4 0 1 4 1 2 1 1", std::vector<float>(16, 1.0f), 64},
      {"OnnxOp1 L MulAddConst x y 4 0 1 4 1 2 0 1", std::vector<float>(8, 1.0f), 32},
  };
  for (const auto& c : cases) {
    LayerFixture g;
    g.AddBottom("x", {1, 4, 1, 2}, 4, 0, {});
    ASSERT_EQ(g.Build(c.line, FloatBytes(c.weights)), kOk) << c.line;
    EXPECT_EQ(g.consumed, c.consumed) << c.line;
    // A record cut short is refused.
    LayerFixture h;
    h.AddBottom("x", {1, 4, 1, 2}, 4, 0, {});
    std::vector<std::uint8_t> cut = FloatBytes(c.weights);
    cut.pop_back();
    DiagCapture capture;
    EXPECT_EQ(h.Build(c.line, cut), kSizeMismatch) << c.line;
  }
  LayerFixture m;
  m.AddBottom("x", {1, 4, 1, 2}, 4, 0, {});
  // Both tensors are switched off, so no weight bytes are needed and the refusal comes from the
  // extents alone: h is 3 on the line and 4 in the bottom.
  EXPECT_EQ(m.Build("OnnxOp1 L MulAddConst x y 4 0 1 3 1 2 0 0"), kSizeMismatch);

  // Trailing attributes may be left out: ArgMax with an axis alone reads 0 for the two flags. A
  // Reshape dimension count that is out of range (32) or not a number (a) falls back to 4. For
  // ReduceSum, 1 2 0 means one axis, axis 2, then the keep flag.
  const struct { const char* line; std::int32_t keep, dims, last; } parsed[] = {
      {"OnnxOp1 L ArgMax x y 4 0 1", 0, 4, 0},
      {"OnnxOp1 L ArgMax x y 4 0 1 1 1", 1, 4, 1},
      {"OnnxOp1 L Reshape x y 4 0 0 0 0 -1 3", 1, 3, 0},
      {"OnnxOp1 L Reshape x y 4 0 0 0 0 -1 32", 1, 4, 0},
      {"OnnxOp1 L Reshape x y 4 0 0 0 0 -1 a", 1, 4, 0},
      {"OnnxOp1 L ReduceSum x y 4 0 1 2 0", 0, 4, 0},
  };
  for (const auto& c : parsed) {
    // ParseParam needs no store or bottoms, so the attributes can be checked without building the
    // layer.
    OnnxOp1 layer;
    layer.ParseParam(c.line);
    EXPECT_EQ(layer.KeepDims(), c.keep) << c.line;
    EXPECT_EQ(layer.NumDims(), c.dims) << c.line;
    EXPECT_EQ(layer.SelectLastIndex(), c.last) << c.line;
  }
}

TEST(OnnxOp1Frame, ShapeIsConstantAndFeedsAFoldedReshape) {
  LayerFixture f;
  f.AddBottom("x", {2, 5, 1, 7}, 4, 0, {});
  // Lowers the dimension count to 3 while the extents stay. Shape then lists n, c, h and leaves w
  // out, which is why 7 comes before 5 below.
  f.bottoms[0]->Reshape(2, 5, 1, 7, 4, 0, 3, 0);
  ASSERT_EQ(f.Build("OnnxOp1 s Shape x s 4 0"), kOk);
  EXPECT_TRUE(f.layer->IsConstant());
  // Read with no Forward call: Build has already filled the top.
  EXPECT_EQ(f.TopValues(), (std::vector<float>{2, 7, 5}));
  EXPECT_EQ(f.Top()->NumDims(), 1);

  // Through the facade: Shape -> DynReshape folds at build (its values are
  // there before any run), the data path runs.
  ferrolin_test::FacadeNet net(
      "1 4 0\ndata 1 2 3 4 4 0\n"
      "Constant t 1 2 1 1 1 t 4 0\n"
      "OnnxOp1 s Shape data s 4 0\n"
      "OnnxOp1 k DynReshape s k 4 0 t\n"
      "OnnxOp1 r Relu data r 4 0\n",
      FloatBytes({2, 2}));
  ASSERT_EQ(net.init, 0);
  const BlobView k = net.facade.GetOutput("k");
  EXPECT_EQ(k.n, 2);
  EXPECT_EQ(k.c, 2);
  // The bottom is n 1, h 2, w 3, c 4, so Shape gives 1, 4, 2, 3 in logical order, and the constant
  // 2, 2 arranges these as n 2, c 2. This read has to stay ahead of Forward, or it would no longer
  // prove the folding.
  EXPECT_EQ(net.Read("k"), (std::vector<float>{1, 4, 2, 3}));
  net.Fill("data", 1.0f);
  ASSERT_EQ(net.facade.Forward(), 0);
  const std::vector<float> r = net.Read("r");
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[5], 2.0f);
}

TEST(OnnxOp1Frame, BackwardUsesTheStoredDerivative) {
  LayerFixture f;
  f.AddBottom("x", Row(3), 4, 0, {-1, 2, 3});
  ASSERT_EQ(f.Build("OnnxOp1 L Relu x y 4 0"), kOk);
  auto& layer = f.As<OnnxOp1>();
  EXPECT_EQ(f.store->GetWeightBlob("L_bottom_diff_blob"), layer.BottomDiff());
  // Gradients must be switched on before Forward, since Forward is what leaves the local
  // derivative in the bottom's diff blob.
  layer.SetRequiresGrad(true);
  ASSERT_EQ(layer.Forward(), kOk);
  Blob dy;
  ASSERT_EQ(dy.AllocateZero(1, 1, 1, 3, 4, 0, 4, 0), kOk);
  for (int i = 0; i < 3; ++i) dy.DataAs<float>()[i] = 10.0f;
  // Starts at a value no call here should return, so the check below proves that Backward wrote
  // the status. The refused call must also leave the stored derivative intact for the one that
  // follows.
  Status status = kNotFound;
  EXPECT_TRUE(layer.Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  const std::vector<Edge> edges = layer.Backward({&dy}, &status);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(status, kOk);
  // The derivative 0, 1, 1 times the incoming 10. The same blob holds the derivative after Forward
  // and the gradient after Backward, so when it is read matters.
  EXPECT_EQ(f.Values(layer.BottomDiff()), (std::vector<float>{0, 10, 10}));

  LayerFixture g;
  g.AddBottom("x", Row(1), 4, 0, {4});
  ASSERT_EQ(g.Build("OnnxOp1 L Sqrt x y 4 0"), kOk);
  g.layer->SetRequiresGrad(true);
  ASSERT_EQ(g.layer->Forward(), kOk);
  // Read before any Backward, so this is the bare derivative 1 / (2 * sqrt(4)).
  EXPECT_EQ(g.Values(g.As<OnnxOp1>().BottomDiff())[0], 0.25f);

  // int8 LeakyRelu 0.1: the derivative truncates alpha to 0 at or below 0.
  LayerFixture k;
  k.AddBottom("x", Row(3), 1, 0, {-25, 0, 7});
  ASSERT_EQ(k.Build("OnnxOp1 L LeakyRelu x y 1 0", FloatBytes({0.1f})), kOk);
  k.layer->SetRequiresGrad(true);
  ASSERT_EQ(k.layer->Forward(), kOk);
  EXPECT_EQ(k.TopValues<std::int8_t>(), (std::vector<std::int8_t>{-2, 0, 7}));
  EXPECT_EQ(k.Values<std::int8_t>(k.As<OnnxOp1>().BottomDiff()), (std::vector<std::int8_t>{0, 0, 1}));

  LayerFixture h;
  h.AddBottom("x", Row(1), 4, 0, {4});
  ASSERT_EQ(h.Build("OnnxOp1 L Abs x y 4 0"), kOk);
  // An operator that refuses Backward returns no edges. dy has three elements against a bottom of
  // one, yet the answer is kTypeMismatch, not kSizeMismatch.
  EXPECT_TRUE(h.layer->Backward({&dy}, &status).empty());
  EXPECT_EQ(status, kTypeMismatch);
}

TEST(OnnxOp1Kernels, ElementWiseTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Clip applies the lower bound first and the upper bound last, so with crossed bounds 2 and 1
  // everything ends at 1; NaN takes the lower bound on the way. In int8 the bounds themselves are
  // truncated, -1.5 to -1 and 6.7 to 6. Integer results wrap instead of saturating: exp(5) is
  // about 148.4, so 148 - 256 = -108, and -128 has no positive counterpart. HardSigmoid of 2 is
  // 0.9, which truncates to 0, while 3 gives 1.1 and clamps to 1.
  const struct {
    const char* op;
    std::int32_t type;
    std::vector<float> weights, x, want;
  } cases[] = {
      {"Relu", 4, {}, {nan, -1, 2}, {0, 0, 2}},
      {"Clip", 4, {2, 1}, {-5, 1.5f, 7, nan}, {1, 1, 1, 1}},
      {"Clip", 4, {-1, 6}, {-5, 1.5f, 7, nan}, {-1, 1.5f, 6, -1}},
      {"Clip", 1, {-1.5f, 6.7f}, {-5, 3, 100}, {-1, 3, 6}},
      {"Abs", 1, {}, {-128, -3}, {-128, 3}},
      {"Abs", 2, {}, {-32768}, {-32768}},
      {"Neg", 1, {}, {-128, 5}, {-128, -5}},
      {"Exp", 1, {}, {5, 0}, {-108, 1}},
      {"HardSigmoid", 1, {0.2f, 0.5f}, {-9, 2, 3, 100}, {0, 0, 1, 1}},
      {"Selu", 4, {1.6733f, 1.0507f}, {0, 1}, {0, 1.0507f}},
      {"LeakyRelu", 1, {0.1f}, {-25, 7}, {-2, 7}},
      {"Elu", 4, {}, {-1, 2}, {static_cast<float>(std::exp(-1.0) - 1.0), 2}},
      {"Elu", 1, {}, {-1, 2}, {0, 2}},
      {"Ceil", 4, {}, {1.25f, -1.5f}, {2, -1}},
      {"Floor", 4, {}, {1.25f, -1.5f}, {1, -2}},
      {"Softsign", 4, {}, {3}, {0.75f}},
      {"Log", 1, {}, {0}, {0}},  // -inf truncates to INT32_MIN, low bits 0
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Row(c.x.size()), c.type, 0, c.x);
    const std::string line = std::string("OnnxOp1 L ") + c.op + " x y " + std::to_string(c.type) + " 0";
    ASSERT_EQ(f.Build(line, FloatBytes(c.weights)), kOk) << line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    std::vector<float> got;
    // Both integer types fit in a float exactly, so one table of float expectations serves all
    // three.
    switch (c.type) {
      case 1: for (auto v : f.TopValues<std::int8_t>()) got.push_back(v); break;
      case 2: for (auto v : f.TopValues<std::int16_t>()) got.push_back(v); break;
      default: got = f.TopValues(); break;
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << line << " @" << i;
  }
  // Float kernels that the C library defines, and NaN where the Part keeps it.
  LayerFixture f;
  const std::vector<float> x = {-2.5f, -0.5f, 0.0f, 0.75f, 3.0f};
  f.AddBottom("x", Row(x.size()), 4, 0, x);
  for (const char* op : {"Exp", "Erf", "Softplus", "Sqrt", "Neg", "LeakyRelu", "HardSigmoid"}) {
    LayerFixture g;
    // The bottom has one element more than x supplies; the next line puts NaN there.
    g.AddBottom("x", Row(x.size() + 1), 4, 0, x);
    g.bottoms[0]->DataAs<float>()[x.size()] = nan;
    // All operators get the same two floats. LeakyRelu uses the first, HardSigmoid both, and Build
    // accepts the bytes the others leave unread.
    ASSERT_EQ(g.Build(std::string("OnnxOp1 L ") + op + " x y 4 0", FloatBytes({0.2f, 0.5f})), kOk);
    ASSERT_EQ(g.layer->Forward(), kOk);
    const std::vector<float> y = g.TopValues();
    for (size_t i = 0; i < x.size(); ++i) {
      const float v = x[i];
      const std::string name = op;
      // The comparison below is exact, so these formulas have to round as the kernels do.
      // Rewriting Softplus with log1p, for instance, could change the last bit.
      const float want = name == "Exp"        ? std::exp(v)
                         : name == "Erf"      ? std::erf(v)
                         : name == "Softplus" ? std::log(std::exp(v) + 1.0f)
                         : name == "Sqrt"     ? std::sqrt(v)
                         : name == "Neg"      ? -v
                         : name == "LeakyRelu" ? (v > 0 ? v : 0.2f * v)
                                               : std::fmin(std::fmax(0.2f * v + 0.5f, 0.0f), 1.0f);
      // Sqrt of -2.5 and -0.5 gives NaN, which never compares equal to itself.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[i])) << op << " " << v;
      } else {
        EXPECT_EQ(y[i], want) << op << " " << v;
      }
    }
    // Checked apart from the loop because the reference for HardSigmoid would turn NaN into 0
    // through fmax. These kernels pass NaN on, unlike Relu and Clip in the table above.
    EXPECT_TRUE(std::isnan(y[x.size()])) << op << " keeps NaN";
  }
}

TEST(OnnxOp1Kernels, MulAddConstPerChannel) {
  LayerFixture f;
  f.AddBottom("x", {2, 1, 2, 3}, 4, 0, std::vector<float>(12, 2.0f));
  // The extents 1 1 1 3 give one factor and one addend per channel, reused at all four (n, h, w)
  // positions. The three factors come first in the record, then the addends: the second channel
  // yields 2 * 2 + 20 = 24.
  ASSERT_EQ(f.Build("OnnxOp1 L MulAddConst x y 4 0 1 1 1 3 1 1", FloatBytes({1, 2, 3, 10, 20, 30})),
            kOk);
  ASSERT_EQ(f.layer->Forward(), kOk);
  const std::vector<float> y = f.TopValues();
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(y[p * 3 + c], 2.0f * (c + 1) + 10.0f * (c + 1));
  }
}

TEST(OnnxOp1Shapes, Rules) {
  using op1::Extents;
  // Takes extents in logical n, c, h, w order, whereas a Target lists n, h, w, c. Mixing the two
  // up swaps channels with rows.
  auto E = [](std::int32_t n, std::int32_t c, std::int32_t h, std::int32_t w, std::int32_t d = 4) {
    Extents e;
    e.n = n, e.c = c, e.h = h, e.w = w, e.dims = d;
    return e;
  };
  auto same = [](const Extents& a, const Extents& b) {
    return a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w && a.dims == b.dims;
  };
  Extents out;
  // Reshape: (0, 0, 0, -1) of (1, 8, 4, 2); two dimensions force h = w = 1.
  ASSERT_EQ(op1::ReshapeRule(E(1, 8, 4, 2), {{0, 0, 0, -1}, 4}, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 8, 4, 2)));
  ASSERT_EQ(op1::ReshapeRule(E(1, 6, 1, 1), {{1, 5, 7, 6}, 2}, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 6, 1, 1, 2)));
  // Two unknown extents, a count of 5 against 8 elements, and a dimension count of 0. The last one
  // would fit by size, as its 0 copies c 8.
  for (op1::Target bad : {op1::Target{{-1, -1, 1, 1}, 4}, op1::Target{{1, 1, 1, 5}, 4},
                          op1::Target{{1, 1, 1, 0}, 0}}) {
    EXPECT_EQ(op1::ReshapeRule(E(1, 8, 1, 1), bad, &out), kSizeMismatch);
  }
  // DynReshape's tensor 1, 12, -1 on 48 elements.
  Blob shape;
  ASSERT_EQ(shape.AllocateZero(3, 1, 1, 1, 4, 0, 1, 1), kOk);
  const float values[3] = {1, 12, -1};
  std::memcpy(shape.Data(), values, sizeof(values));
  op1::Target target;
  ASSERT_EQ(op1::ReadTarget(shape, &target), kOk);
  // The tensor is in logical order, so 12 is c and -1 is h: 48 / 12 = 4.
  ASSERT_EQ(op1::ReshapeRule(E(1, 48, 1, 1), target, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 12, 4, 1, 3)));
  // A NaN in a shape tensor stands for no integer: the tensor is refused.
  const float with_nan[3] = {1, std::numeric_limits<float>::quiet_NaN(), -1};
  std::memcpy(shape.Data(), with_nan, sizeof(with_nan));
  EXPECT_EQ(op1::ReadTarget(shape, &target), kSizeMismatch);
  // Tile 1, 2 on (1, 3, 1, 1) of 2 dimensions.
  ASSERT_EQ(op1::TileRule(E(1, 3, 1, 1, 2), {{1, 1, 1, 2}, 2}, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 6, 1, 1, 2)));
  // A repeat of 0 would leave an empty output, so it is refused.
  EXPECT_EQ(op1::TileRule(E(1, 3, 1, 1), {{1, 1, 1, 0}, 4}, &out), kSizeMismatch);
  // Crop: starts 0 0 1 0, ends 1 -1 3 2 (n, h, w, c) on (1, 2, 5, 4).
  op1::CropRanges ranges;
  // Each entry is start, end, step, axis. An end of -1 means the whole extent, so h stays 5
  // instead of losing its last row; w runs from 1 to 3 and keeps 2.
  ASSERT_EQ(op1::CropRule(E(1, 2, 5, 4), {{0, 1, 1, 0}, {0, -1, 1, 2}, {1, 3, 1, 3}, {0, 2, 1, 1}},
                          &ranges, &out),
            kOk);
  EXPECT_TRUE(same(out, E(1, 2, 5, 2)));
  // An end beyond the extent is clipped; step 2 over 0..5 gives 3; a repeated
  // axis keeps its first entry.
  ASSERT_EQ(op1::CropRule(E(1, 1, 5, 1), {{0, 9200000000000000000, 2, 2}, {1, 2, 1, 2}}, &ranges,
                          &out),
            kOk);
  EXPECT_EQ(out.h, 3);
  // Ranges are indexed by logical axis and hold the end already clipped, so a kernel can loop over
  // them directly: rows 0, 2 and 4 here.
  EXPECT_EQ(ranges[2], (std::vector<std::int32_t>{0, 5, 2}));
  // An axis outside 0-3 and a step of 0 answer with different statuses.
  EXPECT_EQ(op1::CropRule(E(1, 1, 5, 1), {{0, 2, 1, 4}}, &ranges, &out), kTypeMismatch);
  EXPECT_EQ(op1::CropRule(E(1, 1, 5, 1), {{0, 2, 0, 2}}, &ranges, &out), kSizeMismatch);
  // ArgMax over axis 1 of (1, 4, 3, 2).
  ASSERT_EQ(op1::ArgRule(E(1, 4, 3, 2), 1, 1, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 3, 2, 1)));
  ASSERT_EQ(op1::ArgRule(E(1, 4, 3, 2), 1, 0, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 1, 3, 2)));
  EXPECT_EQ(op1::ArgRule(E(1, 4, 3, 2), 4, 0, &out), kTypeMismatch);
  // ReduceSum over axes 2 and 3 of (1, 8, 4, 4).
  ASSERT_EQ(op1::ReduceRule(E(1, 8, 4, 4), {2, 3}, 1, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 8, 1, 1, 4)));
  // Dropping h and w leaves the same extents as keeping them; only the dimension count, 2 instead
  // of 4, tells the two apart.
  ASSERT_EQ(op1::ReduceRule(E(1, 8, 4, 4), {2, 3}, 0, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 8, 1, 1, 2)));
  // An empty axis list reduces nothing and does not mean all axes.
  ASSERT_EQ(op1::ReduceRule(E(1, 8, 4, 4), {}, 1, &out), kOk);
  EXPECT_TRUE(same(out, E(1, 8, 4, 4)));
  EXPECT_EQ(op1::ReduceRule(E(1, 8, 4, 4), {5}, 1, &out), kSizeMismatch);
  // Axis 2 is valid in general but lies beyond this bottom's two dimensions. The case after it
  // refuses a keep flag other than 0 or 1.
  EXPECT_EQ(op1::ReduceRule(E(1, 8, 1, 1, 2), {0, 1, 2}, 1, &out), kSizeMismatch);
  EXPECT_EQ(op1::ReduceRule(E(1, 8, 4, 4), {1}, 2, &out), kSizeMismatch);
}

TEST(OnnxOp1Shapes, SetupRefusesWhatNoBlobCanHold) {
  // The same rules reached through a full Build, whose status must carry the refusal out. In the
  // accepted line h is 2, so the -1 becomes 8 / 2 = 4 channels.
  const struct { const char* line; Status want; } cases[] = {
      {"OnnxOp1 L Reshape x y 4 0 -1 -1 1 1", kSizeMismatch},
      {"OnnxOp1 L Reshape x y 4 0 1 1 1 5", kSizeMismatch},
      {"OnnxOp1 L Reshape x y 4 0 1 2 1 -1", kOk},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Row(8), 4, 0, {});
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
  }
}

}  // namespace
}  // namespace ferrolin
