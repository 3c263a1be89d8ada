// "OnnxOp2" over hand-made operands: the broadcast shape rule, the kernels
// with their NaN rules and the Mul scale, the refusals, constant folding and
// the backward pass of Sum, Mul and Div.
#include "ferrolin/layers/onnx_op2_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;

// An operand of `dims` counted extents (n, c, h, w order), values 0, 1, ...
// scaled, or the given ones.
Blob* AddOperand(LayerFixture* f, const std::string& name, std::vector<int> extents,
                 std::vector<float> values = {}, int type = 4, int fl = 0, bool constant = false) {
  // Extents fill the slots from the left and the rest stay 1, so {5} gives n = 5 with c = h = w =
  // 1 and a counted rank of 1. The slots are in n, c, h, w order while AllocateZero takes n, h, w,
  // c, hence the order e[0], e[2], e[3], e[1]. At most four extents fit.
  int e[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < extents.size(); ++i) e[i] = extents[i];
  auto blob = std::make_unique<Blob>();
  EXPECT_EQ(blob->AllocateZero(e[0], e[2], e[3], e[1], type, fl,
                               static_cast<int>(extents.size()), constant ? 1 : 0),
            kOk);
  for (std::int32_t i = 0; i < blob->Count(); ++i) {
    // Without given values the ramp is -1, -0.5, 0, 0.5, and so on. A list shorter than the blob
    // repeats from its start.
    const float v = values.empty() ? 0.5f * static_cast<float>(i) - 1.0f
                                   : values[static_cast<size_t>(i) % values.size()];
    if (type == 4) blob->DataAs<float>()[i] = v;
    // The cast drops the fraction, so the default ramp begins -1, 0, 0, 0, 1 in int8. Elements of
    // a type other than 4 or 1 keep their zeros.
    if (type == 1) blob->DataAs<std::int8_t>()[i] = static_cast<std::int8_t>(v);
  }
  // The store receives a raw pointer while the fixture's bottoms own the blob. Moving the
  // unique_ptr does not move the blob itself, so the stored pointer and the returned one stay good
  // as long as bottoms holds it.
  f->store->SetBlob(name + "_output", blob.get());
  f->bottoms.push_back(std::move(blob));
  return f->bottoms.back().get();
}

// Compares floats by representation, because == treats 0.0 and -0.0 as equal and a NaN as unequal
// to itself. memcpy reads the bits without breaking the aliasing rules.
std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// One element of each operand through one op.
float Apply(const std::string& op, float a, float b) {
  // Failures are reported with EXPECT rather than ASSERT because gtest's ASSERT macros return
  // without a value and so need a void function.
  LayerFixture f;
  AddOperand(&f, "a", {1}, {a});
  AddOperand(&f, "b", {1}, {b});
  EXPECT_EQ(f.Build("OnnxOp2 L " + op + " a b t 4 0"), kOk);
  EXPECT_EQ(f.layer->Forward(), kOk);
  return f.TopValues()[0];
}

// Checks both kinds of stretching: one operand against a full-sized one, then two operands that
// each stretch along a different axis.
TEST(OnnxOp2Shapes, BroadcastRule) {
  LayerFixture f;
  Blob* a = AddOperand(&f, "a", {2, 3, 4, 5});
  Blob* b = AddOperand(&f, "b", {5}, {10, 20, 30, 40, 50});
  ASSERT_EQ(f.Build("OnnxOp2 L Sum a b t 4 0"), kOk);
  auto& op = f.As<OnnxOp2>();
  const Blob* top = f.Top();
  EXPECT_EQ(top->Num(), 2);
  EXPECT_EQ(top->Channel(), 3);
  EXPECT_EQ(top->Height(), 4);
  EXPECT_EQ(top->Width(), 5);
  EXPECT_EQ(top->NumDims(), 4);
  EXPECT_TRUE(op.Broadcast());
  // An operand that already has the output's shape gets no expansion buffer; only the stretched
  // one does. In the second net below both operands stretch, so both buffers exist.
  EXPECT_EQ(op.ExpandBlob(0).Data(), nullptr);
  EXPECT_NE(op.ExpandBlob(1).Data(), nullptr);
  ASSERT_EQ(f.layer->Forward(), kOk);
  // B's five values run along the width.
  const std::vector<float> out = f.TopValues();
  for (std::int32_t k = 0; k < top->Count(); ++k) {
    // Channels are innermost, so k / 3 is the pixel and the remainder by 5 its column. For k = 17
    // the pixel is 5, which is column 0 of the second row.
    const std::int32_t w = (k / 3) % 5;
    ASSERT_EQ(out[static_cast<size_t>(k)], a->DataAs<float>()[k] + b->DataAs<float>()[w]) << k;
  }
  // An operand reshaped behind the layer's back no longer stretches.
  b->Reshape(3, 1, 1, 1, 4, 0, 1, 0);
  // Setup accepted an extent of 5, and 3 is neither 5 nor 1, so Forward has to look at the
  // operand's current shape instead of relying on what Setup saw.
  EXPECT_EQ(f.layer->Forward(), kSizeMismatch);

  LayerFixture g;
  AddOperand(&g, "a", {2, 1}, {1, 2});
  AddOperand(&g, "b", {1, 3}, {10, 20, 30});
  ASSERT_EQ(g.Build("OnnxOp2 L Mul a b t 4 0"), kOk);
  EXPECT_EQ(g.Top()->Num(), 2);
  EXPECT_EQ(g.Top()->Channel(), 3);
  EXPECT_NE(g.As<OnnxOp2>().ExpandBlob(0).Data(), nullptr);
  EXPECT_NE(g.As<OnnxOp2>().ExpandBlob(1).Data(), nullptr);
  ASSERT_EQ(g.layer->Forward(), kOk);
  // A's 1 and 2 run along the batch and B's three values along the channels, giving 1 * {10, 20,
  // 30} followed by 2 * {10, 20, 30}.
  EXPECT_EQ(g.TopValues(), (std::vector<float>{10, 20, 30, 20, 40, 60}));

}

// Counted extents (n, c, h, w order) right-aligned to four.
std::vector<int> Aligned(const std::vector<int>& e, size_t dims) {
  // The alignment is within `dims`, the larger operand's rank, and unused trailing slots stay 1.
  // {5} with dims 4 becomes {1, 1, 1, 5}, while {1, 3} with dims 2 becomes {1, 3, 1, 1}. `dims`
  // must be at least e.size() and at most 4, or the index leaves the array.
  std::vector<int> out(4, 1);
  for (size_t i = 0; i < e.size(); ++i) out[dims - e.size() + i] = e[i];
  return out;
}

// Numpy broadcasting, computed here by coordinates: every shape that differs
// broadcasts, equal element counts included, and a pair of extents that are
// neither equal nor 1 is refused with the layer's message.
TEST(OnnxOp2Shapes, BroadcastsWheneverShapesDiffer) {
  const struct {
    std::vector<int> a, b;
    std::vector<int> top;  // empty: refused
  } cases[] = {
      {{3, 1}, {1, 3}, {3, 3}},
      {{3, 1, 1, 1}, {1, 1, 1, 3}, {3, 1, 1, 3}},
      {{1, 4, 1, 1}, {2, 4, 3, 5}, {2, 4, 3, 5}},
      {{2, 4, 3, 5}, {1, 4, 1, 1}, {2, 4, 3, 5}},
      {{2, 3}, {2, 3}, {2, 3}},
      {{1}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{2, 3}, {1}, {2, 3}},
      {{1}, {1}, {1}},
      {{2, 3}, {3, 2}, {}},
      {{2, 3}, {2, 4}, {}},
  };
  for (const auto& c : cases) {
    const std::string name = "(" + std::to_string(c.a.size()) + "d, " +
                             std::to_string(c.b.size()) + "d) first extent " +
                             std::to_string(c.a[0]) + "/" + std::to_string(c.b[0]);
    ferrolin_test::DiagCapture diag;
    LayerFixture f;
    const Blob* a = AddOperand(&f, "a", c.a);
    // Sub is not commutative and B's values are irregular, so swapped operands or a shifted index
    // change the result.
    const Blob* b = AddOperand(&f, "b", c.b, {3, -1, 4, 1, 5, -9, 2, 6, -5});
    const Status built = f.Build("OnnxOp2 L Sub a b t 4 0");
    if (c.top.empty()) {
      EXPECT_EQ(built, kNotFound) << name;
      EXPECT_EQ(diag.text(), "L broadcast ERROR!\n") << name;
      // A refused line must leave no top behind in the store for a later layer to find.
      EXPECT_EQ(f.store->GetBlob("t_output"), nullptr) << name;
      continue;
    }
    ASSERT_EQ(built, kOk) << name;
    EXPECT_EQ(diag.text(), "") << name;
    const Blob* top = f.Top();
    const size_t dims = std::max(c.a.size(), c.b.size());
    const std::vector<int> want = Aligned(c.top, dims);
    EXPECT_EQ((std::vector<int>{top->Num(), top->Channel(), top->Height(), top->Width()}), want)
        << name;
    EXPECT_EQ(top->NumDims(), static_cast<int>(dims)) << name;
    // The flag follows the shapes as written, not the element counts: (3, 1) against (1, 3) has
    // three elements on each side and still broadcasts.
    EXPECT_EQ(f.As<OnnxOp2>().Broadcast(), c.a != c.b) << name;
    ASSERT_EQ(f.layer->Forward(), kOk) << name;
    const std::vector<float> out = f.TopValues();
    const std::vector<int> sa = Aligned(c.a, dims), sb = Aligned(c.b, dims);
    // The element of an operand of aligned extents s that output (n, c, h, w)
    // reads; memory holds channels innermost, then width, height, batch.
    auto at = [](const std::vector<int>& s, int n, int ch, int h, int w) {
      // An extent of 1 pins its coordinate to 0, which repeats that element along the whole output
      // axis.
      const int n1 = s[0] == 1 ? 0 : n, c1 = s[1] == 1 ? 0 : ch, h1 = s[2] == 1 ? 0 : h,
                w1 = s[3] == 1 ? 0 : w;
      // For shapes (3, 1, 1, 1) and (1, 1, 1, 3), the output at n = 2, w = 1 is element 7. It
      // reads A at 2, because only the batch index counts, and B at 1, because only the column
      // does.
      return ((n1 * s[2] + h1) * s[3] + w1) * s[1] + c1;
    };
    // The size is asserted first because the loops below index `out` by the expected extents.
    ASSERT_EQ(out.size(), static_cast<size_t>(want[0] * want[1] * want[2] * want[3])) << name;
    for (int n = 0; n < want[0]; ++n)
      for (int h = 0; h < want[2]; ++h)
        for (int w = 0; w < want[3]; ++w)
          for (int ch = 0; ch < want[1]; ++ch) {
            const int k = ((n * want[2] + h) * want[3] + w) * want[1] + ch;
            const float expect =
                a->DataAs<float>()[at(sa, n, ch, h, w)] - b->DataAs<float>()[at(sb, n, ch, h, w)];
            ASSERT_EQ(out[static_cast<size_t>(k)], expect) << name << " at " << k;
          }
  }
}

// The NaN and signed-zero results of Max and Min fit one rule: the first operand wins only if the
// strict comparison holds, otherwise the second is returned. Max(NaN, 1) is therefore 1 and Max(1,
// NaN) is NaN, so operand order matters.
TEST(OnnxOp2Kernels, ValuesAndNaNRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Apply("Max", nan, 1), 1.0f);
  EXPECT_TRUE(std::isnan(Apply("Max", 1, nan)));
  EXPECT_EQ(Apply("Equal", nan, nan), 0.0f);
  EXPECT_EQ(Apply("Mean", 3, 4), 3.5f);
  // A negative base with a fractional exponent has no real power here, so no cube root of -2 comes
  // back.
  EXPECT_TRUE(std::isnan(Apply("Pow", -8, 1.0f / 3.0f)));
  // Zeros of either sign compare equal, so the second operand is returned, and only its sign bit
  // shows that.
  EXPECT_EQ(Bits(Apply("Max", 0.0f, -0.0f)), Bits(-0.0f));
  EXPECT_EQ(Bits(Apply("Min", -0.0f, 0.0f)), Bits(0.0f));
  const struct { const char* op; float a, b, want; } table[] = {
      {"Sum", 2, 3, 5},     {"Sub", 2, 3, -1},   {"Mul", 2, 3, 6},     {"Div", 3, 2, 1.5f},
      {"Pow", 2, 3, 8},     {"Greater", 3, 2, 1}, {"Greater", 2, 2, 0}, {"Less", 2, 3, 1},
      {"Less", 3, 3, 0},    {"Min", 2, 3, 2},     {"Max", 2, 3, 3},     {"Equal", 2, 2, 1},
  };
  for (const auto& c : table) EXPECT_EQ(Apply(c.op, c.a, c.b), c.want) << c.op;

  LayerFixture div;
  AddOperand(&div, "a", {4}, {1, 2, -3, 0});
  AddOperand(&div, "b", {4}, {2, 0, -0.0f, 0});
  ASSERT_EQ(div.Build("OnnxOp2 L Div a b t 4 0"), kOk);
  ASSERT_EQ(div.layer->Forward(), kOk);
  const std::vector<float> q = div.TopValues();
  EXPECT_EQ(q[0], 0.5f);
  // Each zero divisor, of either sign, must give the quiet NaN with its sign bit set, also where
  // IEEE division would give an infinity, as for 2 / 0. The bits are compared since NaN equals
  // nothing.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Bits(q[i]), 0xFFC00000u) << i;
}

TEST(OnnxOp2Kernels, MulScaleFollowsTheDeclaredType) {
  // The operands carry fl 4 and 3 and the top 6. With declared type 1 the product 6 is scaled by
  // 0.5, which is two to the power 6 - 4 - 3, giving 3; with type 4 it stays 6. The result is read
  // as float both times, and the declared type shows in ConvertedElemSize.
  for (const auto& c : {std::pair<int, float>{1, 0.5f * 6}, std::pair<int, float>{4, 6}}) {
    LayerFixture f;
    AddOperand(&f, "a", {1}, {2}, 4, 4);
    AddOperand(&f, "b", {1}, {3}, 4, 3);
    ASSERT_EQ(f.Build("OnnxOp2 L Mul a b t " + std::to_string(c.first) + " 6"), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues()[0], c.second) << c.first;
    EXPECT_EQ(f.Top()->ConvertedElemSize(), c.first);
  }
}

TEST(OnnxOp2Layer, RefusalsAndDefaults) {
  ferrolin_test::DiagCapture diag;
  struct Case {
    const char* line;
    int type_a, type_b;
    Status want;
    const char* message;
  };
  // Operator names are case-sensitive, so "sum" is refused just like the unknown "Add". Either
  // operand being int8 is enough for a refusal.
  const Case cases[] = {
      {"OnnxOp2 L Sum a b t 4 0", 1, 4, kTypeMismatch, "OnnxOp2: L not support data type convert.\n"},
      {"OnnxOp2 L Sum a b t 4 0", 4, 1, kTypeMismatch, "OnnxOp2: L not support data type convert.\n"},
      {"OnnxOp2 L Add a b t 4 0", 4, 4, kTypeMismatch, "OP2: Add not supported\n"},
      {"OnnxOp2 L sum a b t 4 0", 4, 4, kTypeMismatch, "OP2: sum not supported\n"},
      {"OnnxOp2 L Sum a c t 4 0", 4, 4, kNotFound, "Layer L cannot find bottom: c\n"},
  };
  for (const Case& c : cases) {
    diag.Clear();
    LayerFixture f;
    AddOperand(&f, "a", {3}, {}, c.type_a);
    AddOperand(&f, "b", {3}, {}, c.type_b);
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
    EXPECT_EQ(diag.text(), c.message) << c.line;
  }

  // Before Setup has chosen an operator both functions can still be called and refuse with a
  // status. `status` starts as kOk so that the refusal has to overwrite it.
  OnnxOp2 fresh;
  EXPECT_EQ(fresh.ForwardFn()(), kTypeMismatch);
  Status status = kOk;
  EXPECT_TRUE(fresh.BackwardFnForTesting()({}, &status).empty());
  EXPECT_EQ(status, kTypeMismatch);

  // A line without its two integers still computes in float.
  LayerFixture short_line;
  AddOperand(&short_line, "a", {2}, {1, 2});
  AddOperand(&short_line, "b", {2}, {3, 4});
  ASSERT_EQ(short_line.Build("OnnxOp2 L Sum a b t"), kOk);
  EXPECT_EQ(short_line.Top()->DataType(), 4);
}

// No Forward is called here: with two constant operands the sum must already be in the top after
// Build, broadcast included.
TEST(OnnxOp2Layer, ConstantOperandsFold) {
  LayerFixture f;
  AddOperand(&f, "a", {1, 3}, {1, 2, 3}, 4, 0, true);
  AddOperand(&f, "b", {1}, {10}, 4, 0, true);
  ASSERT_EQ(f.Build("OnnxOp2 L Sum a b t 4 0"), kOk);
  EXPECT_TRUE(f.layer->IsConstant());
  EXPECT_EQ(f.Top()->AllocFlag(), 1);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{11, 12, 13}));
}

// Builds, runs a recorded forward pass and the backward pass with G.
struct BackwardRun {
  // G has the top's shape and holds 1, 1.25, 1.5 and so on. The values differ from each other and
  // are exact in binary, so sums and small products can be compared with ==.
  BackwardRun(const std::string& op, std::vector<int> ea, std::vector<int> eb,
              std::vector<float> va = {}, std::vector<float> vb = {}) {
    AddOperand(&f, "a", ea, va);
    AddOperand(&f, "b", eb, vb);
    EXPECT_EQ(f.Build("OnnxOp2 L " + op + " a b t 4 0"), kOk);
    g.AllocateZero(f.Top()->Num(), f.Top()->Height(), f.Top()->Width(), f.Top()->Channel(), 4,
                   0, 4, 0);
    for (std::int32_t i = 0; i < g.Count(); ++i) g.DataAs<float>()[i] = 1.0f + 0.25f * i;
  }
  std::vector<Edge> Run() {
    // Gradients must be requested before Forward, since that pass records what Backward needs.
    f.layer->SetRequiresGrad(true);
    EXPECT_EQ(f.layer->Forward(), kOk);
    return f.layer->Backward({&g}, &status);
  }
  LayerFixture f;
  Blob g;
  // Starts as an error, so a test that sees kOk knows that Backward wrote it.
  Status status = kSizeMismatch;
};

TEST(OnnxOp2Backward, SumAndMulGradients) {
  BackwardRun sum("Sum", {2, 3}, {1, 3});
  const std::vector<Edge> edges = sum.Run();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(sum.status, kOk);
  const std::vector<float> g = sum.f.Values(&sum.g);
  EXPECT_EQ(sum.f.Values(edges[0].Gradient()), g);
  // B was repeated over the batch, so its gradient adds the two rows of G: 1 + 1.75, 1.25 + 2 and
  // 1.5 + 2.25.
  EXPECT_EQ(sum.f.Values(edges[1].Gradient()),
            (std::vector<float>{g[0] + g[3], g[1] + g[4], g[2] + g[5]}));

  BackwardRun mul("Mul", {2, 2}, {2, 2}, {1, 2, 3, 4}, {5, 6, 7, 8});
  const std::vector<Edge> m = mul.Run();
  ASSERT_EQ(m.size(), 2u);
  const std::vector<float> gm = mul.f.Values(&mul.g);
  const std::vector<float> ga = mul.f.Values(m[0].Gradient());
  const std::vector<float> gb = mul.f.Values(m[1].Gradient());
  for (size_t i = 0; i < 4; ++i) {
    // Each operand's gradient is G times the other operand. At i = 1 that is 1.25 * 6 = 7.5 for A
    // and 1.25 * 2 = 2.5 for B.
    EXPECT_EQ(ga[i], gm[i] * (5.0f + i));
    EXPECT_EQ(gb[i], gm[i] * (1.0f + i));
  }
}

TEST(OnnxOp2Backward, WidthOperandAndFreshOperands) {
  // (5) against (2, 3, 4, 5): accepted by Setup, so Backward works too.
  BackwardRun wide("Sum", {2, 3, 4, 5}, {5});
  const std::vector<Edge> edges = wide.Run();
  ASSERT_EQ(edges.size(), 2u);
  const std::vector<float> g = wide.f.Values(&wide.g);
  std::vector<float> want(5, 0.0f);
  // Each of B's five values fed 2 * 3 * 4 = 24 outputs, so its gradient is a sum of 24 entries of
  // G. The comparison below allows a few units of rounding because the layer may add them in
  // another order.
  for (size_t k = 0; k < g.size(); ++k) want[(k / 3) % 5] += g[k];
  const std::vector<float> gb = wide.f.Values(edges[1].Gradient());
  for (size_t w = 0; w < 5; ++w) EXPECT_FLOAT_EQ(gb[w], want[w]) << w;

  // The second step's gradient uses the second step's operands.
  BackwardRun mul("Mul", {2}, {2}, {1, 2}, {3, 4});
  mul.Run();
  // The operand changes in place between the two runs. A gradient still using the first step's 3
  // would give 3 instead of 30.
  mul.f.bottoms[1]->DataAs<float>()[0] = 30.0f;
  const std::vector<Edge> second = mul.Run();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(mul.f.Values(second[0].Gradient())[0], 30.0f * mul.g.DataAs<float>()[0]);
}

TEST(OnnxOp2Backward, OperatorsWithoutGradientAndEmptyInput) {
  BackwardRun pow("Pow", {2}, {2});
  // Forward itself succeeds for Pow, as Run checks; only the backward pass is refused, with no
  // edges and an error status.
  EXPECT_TRUE(pow.Run().empty());
  EXPECT_EQ(pow.status, kTypeMismatch);

  // The capture starts after the Pow run so that the text compared below holds only what the empty
  // gradient list causes.
  ferrolin_test::DiagCapture diag;
  BackwardRun sum("Sum", {2}, {2});
  Status status = kOk;
  EXPECT_TRUE(sum.f.layer->Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  EXPECT_EQ(diag.text(),
            "No grad is found in `grads_in` which at least one grad item is needed\n");
}

}  // namespace
}  // namespace ferrolin
