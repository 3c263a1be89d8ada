// The shape and axis operators of the single-input operator layer: reshape,
// tile, crop, shape, the arg and softmax family along each axis, the
// reductions and the ReduceSum backward step, in int8, int16 and float.
#include "ferrolin/layers/onnx_op1_axis_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/layers/onnx_op1_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

Shape Row(size_t n) { return Shape{1, 1, 1, static_cast<std::int32_t>(n)}; }

// Runs one operator line over a bottom and returns the top as floats.
std::vector<float> RunOp(const std::string& line, Shape s, std::int32_t type,
                       const std::vector<float>& x) {
  LayerFixture f;
  f.AddBottom("x", s, type, 0, x);
  EXPECT_EQ(f.Build(line), kOk) << line;
  if (f.layer == nullptr) return {};
  EXPECT_EQ(f.layer->Forward(), kOk) << line;
  std::vector<float> out;
  const Blob* top = f.Top();
  for (std::int32_t i = 0; i < top->Count(); ++i) {
    switch (type) {
      case 1: out.push_back(top->DataAs<std::int8_t>()[i]); break;
      case 2: out.push_back(top->DataAs<std::int16_t>()[i]); break;
      default: out.push_back(top->DataAs<float>()[i]); break;
    }
  }
  return out;
}

std::string Line(const std::string& op, std::int32_t type, const std::string& attributes) {
  return "OnnxOp1 L " + op + " x y " + std::to_string(type) + " 0 " + attributes;
}

TEST(OnnxOp1AxisKernels, ArgAndHardmaxStartFromTheFirstElement) {
  const struct {
    const char* op;
    std::vector<float> x;
    std::vector<float> want;
  } cases[] = {
      {"ArgMax", {-3, -1, -2}, {1}},      {"ArgMax", {1, 5, 5}, {1}},
      {"ArgMin", {3, 1, 2}, {1}},         {"ArgMin", {-1, -3, -3}, {1}},
      {"Hardmax", {-1, -2}, {1, 0}},      {"Hardmax", {2, 7, 7}, {0, 1, 0}},
  };
  for (std::int32_t type : {1, 2, 4}) {
    for (const auto& c : cases) {
      const std::string attributes = std::string(c.op) == "Hardmax" ? "1" : "1 0 0";
      EXPECT_EQ(RunOp(Line(c.op, type, attributes), Row(c.x.size()), type, c.x), c.want)
          << c.op << " type " << type;
    }
  }
  // Along n with the axis dropped: one result per channel, each in its place.
  EXPECT_EQ(RunOp(Line("ArgMax", 4, "0 1 0"), {2, 1, 1, 3}, 4, {1, 5, 2, 3, 4, 2}),
            (std::vector<float>{1, 0, 0}));
  // Along w, kept: one result per (h, c).
  EXPECT_EQ(RunOp(Line("ArgMin", 4, "3 0 0"), {1, 1, 3, 2}, 4, {5, 0, 4, 1, 6, -1}),
            (std::vector<float>{1, 2}));
}

TEST(OnnxOp1AxisKernels, SoftmaxAndLogSoftmax) {
  const struct {
    const char* op;
    std::int32_t type;
    Shape s;
    const char* axis;
    std::vector<float> x;
    std::vector<float> want;
  } cases[] = {
      {"Softmax", 4, Row(4), "1", {1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"Softmax", 4, Row(2), "1", {1000, 0}, {1, 0}},
      {"Softmax", 1, Row(2), "1", {5, 0}, {1, 0}},
      {"Softmax", 1, Row(2), "1", {0, 0}, {0, 0}},
      // Along h of two channels.
      {"Softmax", 4, {1, 2, 1, 2}, "2", {0, 1, 0, 0}, {0.5f, 0.7310586f, 0.5f, 0.2689414f}},
      {"LogSoftmax", 4, Row(2), "1", {1, 2}, {-1.3132617f, -0.3132617f}},
      {"LogSoftmax", 4, Row(2), "1", {1000, 0}, {0, -1000}},
      {"LogSoftmax", 4, {2, 1, 1, 1}, "0", {0, 0}, {-0.6931472f, -0.6931472f}},
  };
  for (const auto& c : cases) {
    const std::vector<float> y = RunOp(Line(c.op, c.type, c.axis), c.s, c.type, c.x);
    ASSERT_EQ(y.size(), c.want.size()) << c.op;
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], c.want[i], 1e-6f) << c.op << " " << i;
  }
  // An axis outside 0-3 answers 2 and leaves the top as it was.
  LayerFixture f;
  f.AddBottom("x", Row(2), 4, 0, {1, 2});
  ASSERT_EQ(f.Build(Line("Softmax", 4, "4")), kOk);
  f.TopValues();
  EXPECT_EQ(f.layer->Forward(), kTypeMismatch);
  EXPECT_EQ(f.TopValues(), (std::vector<float>{0, 0}));
}

TEST(OnnxOp1AxisKernels, ReductionsAndTheSumBackward) {
  // The int8 mean of 100 and 100 is 100: the sum is taken wide.
  EXPECT_EQ(RunOp(Line("ReduceMean", 1, "1 1"), Row(2), 1, {100, 100}), (std::vector<float>{100}));
  EXPECT_EQ(RunOp(Line("ReduceMean", 4, "1 1"), Row(2), 4, {100, 100}), (std::vector<float>{100}));
  EXPECT_EQ(RunOp(Line("ReduceMean", 1, "1 1"), Row(3), 1, {-7, 0, 0}), (std::vector<float>{-2}));
  // Dropping c moves h to c and w to h: the sums keep their n, c, h, w order.
  EXPECT_EQ(RunOp(Line("ReduceSum", 4, "1 1 0"), {1, 2, 2, 2}, 4, {0, 1, 2, 3, 4, 5, 6, 7}),
            (std::vector<float>{1, 9, 5, 13}));
  // Per-channel sums over h and w of an (N 2, H 2, W 2, C 3) bottom.
  std::vector<float> x(24);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
  const std::vector<float> sums = {18, 22, 26, 66, 70, 74};
  for (const char* keep : {"1", "0"}) {
    LayerFixture f;
    f.AddBottom("x", {2, 2, 2, 3}, 4, 0, x);
    ASSERT_EQ(f.Build(Line("ReduceSum", 4, std::string("2 2 3 ") + keep)), kOk);
    auto& layer = f.As<OnnxOp1>();
    layer.SetRequiresGrad(true);
    ASSERT_EQ(layer.Forward(), kOk);
    const Blob* top = f.Top();
    EXPECT_EQ(top->Num(), 2);
    EXPECT_EQ(top->Channel(), 3);
    EXPECT_EQ(top->Height(), 1);
    EXPECT_EQ(top->NumDims(), *keep == '1' ? 4 : 2);
    EXPECT_EQ(f.TopValues(), sums) << keep;
    // The gradient of each sum goes back to every element summed into it.
    Blob dy;
    ASSERT_EQ(dy.AllocateZero(top->Num(), top->Height(), top->Width(), top->Channel(), 4, 0,
                              top->NumDims(), 0), kOk);
    for (std::int32_t i = 0; i < 6; ++i) dy.DataAs<float>()[i] = static_cast<float>(10 + i);
    Status status = kNotFound;
    ASSERT_EQ(layer.Backward({&dy}, &status).size(), 1u);
    EXPECT_EQ(status, kOk);
    const std::vector<float> dx = f.Values(layer.BottomDiff());
    for (size_t i = 0; i < dx.size(); ++i) {
      EXPECT_EQ(dx[i], static_cast<float>(10 + (i / 12) * 3 + i % 3)) << keep << " " << i;
    }
  }
}

TEST(OnnxOp1AxisKernels, ReshapeTileCropAndShape) {
  // (w 2, c 3) into c 6 keeps the n, c, h, w order.
  EXPECT_EQ(RunOp(Line("Reshape", 4, "1 1 1 6"), {1, 1, 2, 3}, 4, {0, 1, 2, 3, 4, 5}),
            (std::vector<float>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(RunOp(Line("Crop", 4, "0 0 0 1 -1 -1 -1 -1 1 1 1 1"), Row(4), 4, {10, 11, 12, 13}),
            (std::vector<float>{11, 12, 13}));
  EXPECT_EQ(RunOp(Line("Crop", 2, "0 0 0 1 -1 -1 -1 -1 1 1 1 2"), Row(4), 2, {10, 11, 12, 13}),
            (std::vector<float>{11, 13}));
  {
    LayerFixture f;
    f.AddBottom("x", Row(2), 1, 0, {7, -3});
    f.AddBottom("r", Row(4), 4, 0, {1, 2, 1, 1}, true);
    ASSERT_EQ(f.Build(Line("Tile", 1, "r")), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues<std::int8_t>(), (std::vector<std::int8_t>{7, -3, 7, -3}));
  }
  {
    LayerFixture f;
    Blob* x = f.AddBottom("x", Row(1), 4, 0, {});
    ASSERT_EQ(x->AllocateZero(2, 5, 1, 7, 4, 0, 3, 0), kOk);
    ASSERT_EQ(f.Build(Line("Shape", 4, "")), kOk);
    EXPECT_EQ(f.TopValues(), (std::vector<float>{2, 7, 5}));
  }
  {
    LayerFixture f;
    f.AddBottom("x", {300, 1, 1, 1}, 1, 0, {});
    ASSERT_EQ(f.Build(Line("Shape", 1, "")), kOk);
    EXPECT_EQ(f.TopValues<std::int8_t>()[0], 44);
  }
}

}  // namespace
}  // namespace ferrolin
