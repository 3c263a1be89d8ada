// Every backward pass against central finite differences of its own forward
// pass: the objective is a fixed weighted sum of the tops, accumulated in
// double, with steps of 1e-3 in the parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/layers/inner_product_layer.h"
#include "ferrolin/layers/onnx_op2_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// In a central difference the truncation error grows with the square of the step, while rounding
// in the float outputs is divided by it. The step lies between the two, and changing it means
// revisiting the 1e-3 tolerance.
constexpr double kStep = 1e-3;

// The objective's weights for each top, and its value.
struct Objective {
  // One blob per top, in the order of the tops, owned here. Grads hands out raw pointers that last
  // until the next Make or the end of the objective.
  std::vector<std::unique_ptr<Blob>> weights;

  // Weights of 0.5 .. 1.3 per element, or `constant` for every element.
  void Make(const std::vector<Blob*>& tops, float constant) {
    weights.clear();
    for (const Blob* top : tops) {
      auto w = std::make_unique<Blob>();
      w->AllocateZero(top->Num(), top->Height(), top->Width(), top->Channel(), 4, 0, 4, 0);
      for (std::int32_t k = 0; k < w->Count(); ++k) {
        // The varied weights repeat 0.5, 0.7, 0.9, 1.1, 1.3, so gradients that land on a
        // neighbouring element do not go unnoticed. A constant of 0 selects this pattern and so
        // cannot be used as a weight.
        w->DataAs<float>()[k] = constant != 0.0f ? constant : 0.5f + 0.2f * static_cast<float>(k % 5);
      }
      weights.push_back(std::move(w));
    }
  }
  // Expects the tops given to Make, with unchanged shapes, since the weights are matched by index.
  double Value(const std::vector<Blob*>& tops) const {
    double sum = 0;
    for (size_t t = 0; t < tops.size(); ++t) {
      for (std::int32_t k = 0; k < tops[t]->Count(); ++k) {
        sum += static_cast<double>(weights[t]->DataAs<float>()[k]) * tops[t]->DataAs<float>()[k];
      }
    }
    return sum;
  }
  std::vector<Blob*> Grads() const {
    std::vector<Blob*> g;
    for (const auto& w : weights) g.push_back(w.get());
    return g;
  }
};

// Checks the gradient that edge `edge` of the layer's Backward gives for
// `param` against finite differences. constant: the objective's weight for
// losses that do not read their incoming gradient (0: varied weights).
void CheckGradient(const std::string& what, LayerFixture& f, const std::vector<Blob*>& tops,
                   Blob* param, size_t edge, float constant = 0.0f) {
  SCOPED_TRACE(what);
  Objective objective;
  // Reads the shapes of the tops before any Forward here, so they must be known once Build has
  // returned.
  objective.Make(tops, constant);
  // Set ahead of Forward, so that the pass which Backward follows already runs with gradients on.
  f.layer->SetRequiresGrad(true);
  ASSERT_EQ(f.layer->Forward(), kOk);
  // As the training step does: a Backward that succeeds may leave it alone.
  Status status = kOk;
  // The derivative of a weighted sum by a top element is that element's weight, so the objective's
  // weights serve as the incoming gradients.
  const std::vector<Edge> edges = f.layer->Backward(objective.Grads(), &status);
  ASSERT_EQ(status, kOk);
  ASSERT_GT(edges.size(), edge);
  // Copied out now, because the loop below runs Forward many times before the last value is used.
  const std::vector<float> analytic = f.Values(edges[edge].Gradient());
  ASSERT_EQ(analytic.size(), static_cast<size_t>(param->Count()));
  float* p = param->DataAs<float>();
  for (std::int32_t i = 0; i < param->Count(); ++i) {
    const float saved = p[i];
    // The parameter blob is changed in place, so the next Forward sees the step without a new
    // Build.
    p[i] = static_cast<float>(saved + kStep);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const double plus = objective.Value(tops);
    p[i] = static_cast<float>(saved - kStep);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const double minus = objective.Value(tops);
    // Restoring the saved value, rather than adding the step back, leaves no rounding residue for
    // the elements that follow.
    p[i] = saved;
    const double numeric = (plus - minus) / (2 * kStep);
    const double a = analytic[static_cast<size_t>(i)];
    // The error is relative to the larger gradient, with a floor of 0.1. A gradient of 2 may be
    // off by 0.002, while one near zero is held to an absolute 1e-4 and does not fail on rounding
    // noise.
    const double scale = std::max({std::fabs(a), std::fabs(numeric), 1e-1});
    EXPECT_LE(std::fabs(a - numeric) / scale, 1e-3) << i << ": " << a << " vs " << numeric;
  }
}

// Ramp(4, -1, 0.5) gives -1, -0.5, 0, 0.5.
std::vector<float> Ramp(int n, float start, float step) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = start + step * static_cast<float>(i);
  return v;
}

TEST(GradientCheck, InnerProduct) {
  LayerFixture f;
  Blob* x = f.AddBottom("x", Shape{2, 1, 1, 3}, 4, 0, {0.3f, -0.2f, 0.5f, -0.4f, 0.1f, 0.6f});
  const std::vector<float> w = Ramp(6, -0.3f, 0.11f);
  const std::vector<float> b = {0.1f, -0.2f};
  ferrolin_test::PutFloats(&f.weights, w);
  ferrolin_test::PutFloats(&f.weights, b);
  ASSERT_EQ(f.Build("InnerProduct fc 2 1 0 4 0 4 0 4 0 x fc"), kOk);
  auto& fc = f.As<InnerProductLayer>();
  // The edges come in the order bottom, weights, bias. The relu is off on the line, so no step can
  // cross its corner and spoil the difference.
  CheckGradient("bottom", f, {f.Top()}, x, 0);
  CheckGradient("weights", f, {f.Top()}, fc.Weights(), 1);
  CheckGradient("bias", f, {f.Top()}, fc.Bias(), 2);
}

TEST(GradientCheck, SigmoidConcatSlice) {
  LayerFixture sig;
  Blob* x = sig.AddBottom("x", Shape{1, 1, 2, 3}, 4, 0, Ramp(6, -1.5f, 0.6f));
  ASSERT_EQ(sig.Build("Sigmoid s x s"), kOk);
  CheckGradient("sigmoid", sig, {sig.Top()}, x, 0);

  LayerFixture cat;
  Blob* a = cat.AddBottom("a", Shape{1, 1, 2, 2}, 4, 0, Ramp(4, -1, 0.5f));
  Blob* b = cat.AddBottom("b", Shape{1, 1, 2, 3}, 4, 0, Ramp(6, 1, -0.3f));
  ASSERT_EQ(cat.Build("Concat cat 2 a b cat 4 0"), kOk);
  // The edge number follows the order of the bottoms on the line. They have two and three
  // channels, so exchanged gradients would also differ in count.
  CheckGradient("concat a", cat, {cat.Top()}, a, 0);
  CheckGradient("concat b", cat, {cat.Top()}, b, 1);

  LayerFixture slice;
  Blob* s = slice.AddBottom("x", Shape{1, 2, 1, 8}, 4, 0, Ramp(16, -2, 0.25f));
  ASSERT_EQ(slice.Build("Slice sl x 1 2 3 5 3 p 0 q 0 r 0"), kOk);
  // The cuts at 3 and 5 split eight channels into 3, 2 and 3. One input gradient has to gather
  // from the three tops, so they all enter the objective.
  std::vector<Blob*> tops;
  for (const char* t : {"p", "q", "r"}) tops.push_back(slice.store->GetBlob(std::string(t) + "_output"));
  CheckGradient("slice", slice, tops, s, 0);
}

TEST(GradientCheck, OnnxOp2SumMulDivWithBroadcasting) {
  for (const char* op : {"Sum", "Mul", "Div"}) {
    LayerFixture f;
    Blob* a = f.AddBottom("a", Shape{2, 2, 1, 3}, 4, 0, Ramp(12, 0.5f, 0.2f));
    auto b = std::make_unique<Blob>();
    // (1, 3) of two dimensions: one value per channel.
    ASSERT_EQ(b->AllocateZero(1, 1, 1, 3, 4, 0, 2, 0), kOk);
    // The divisors stay at least 0.8 away from zero, which keeps Div smooth across the step.
    b->DataAs<float>()[0] = 1.5f;
    b->DataAs<float>()[1] = -0.8f;
    b->DataAs<float>()[2] = 2.0f;
    // Registered under the bottom's name before Build, because the line refers to b.
    f.store->SetBlob("b_output", b.get());
    ASSERT_EQ(f.Build(std::string("OnnxOp2 L ") + op + " a b t 4 0"), kOk);
    // Makes sure the broadcasting path is the one checked: b has three values for the twelve of a,
    // so each gradient of b sums four contributions.
    ASSERT_TRUE(f.As<OnnxOp2>().Broadcast());
    CheckGradient(std::string(op) + " A", f, {f.Top()}, a, 0);
    CheckGradient(std::string(op) + " B", f, {f.Top()}, b.get(), 1);
  }
}

TEST(GradientCheck, Losses) {
  struct Case {
    const char* line;
    Shape s;
    std::vector<float> x, label;
    // The objective weight of losses that do not read the incoming gradient.
    float constant;
  };
  const Case cases[] = {
      {"NegativeLoss l mean 0.1 x l", {1, 1, 1, 4}, {0.5f, -0.3f, 2.0f, 1.2f}, {0, 0.2f, 1.0f, 1.5f}, 0},
      {"NegativeLoss l none 0.1 x l", {1, 1, 1, 4}, {0.5f, -0.3f, 2.0f, 1.2f}, {0, 0.2f, 1.0f, 1.5f}, 0},
      {"BinaryCrossEntropy l x l", {1, 1, 1, 3}, {0.2f, 0.7f, 0.5f}, {0, 1, 0.3f}, 1.0f},
      // The gradient is divided by the batch count, the loss is not.
      {"SigmoidBinaryCrossEntropy l x l", {2, 1, 1, 2}, {-1.0f, 0.5f, 2.0f, -0.2f}, {0, 1, 1, 0}, 0.5f},
      {"FocalLoss l mean 2 x l", {1, 1, 2, 3}, {0.2f, -0.5f, 1.0f, 0.3f, 0.8f, -1.0f}, {2, 1}, 0},
      {"FocalLoss l none 1.5 x l", {1, 1, 2, 4}, Ramp(8, -0.6f, 0.3f), {3, 0}, 0},
  };
  for (const Case& c : cases) {
    LayerFixture f;
    Blob* x = f.AddBottom("x", c.s, 4, 0, c.x);
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    // The label blob is created by Build, not added as a bottom, so it can be filled only
    // afterwards. For FocalLoss it holds a class index per position, such as 2 and 1 for two
    // positions of three classes.
    Blob* label = f.store->GetBlob("l_label");
    ASSERT_NE(label, nullptr);
    for (size_t i = 0; i < c.label.size(); ++i) label->DataAs<float>()[i] = c.label[i];
    CheckGradient(c.line, f, {f.Top()}, x, 0, c.constant);
  }

  LayerFixture combine;
  Blob* l1 = combine.AddBottom("l1", Shape{1, 1, 1, 2}, 4, 0, {0.4f, 1.1f});
  Blob* l2 = combine.AddBottom("l2", Shape{1, 1, 1, 2}, 4, 0, {0.7f, -0.2f});
  // The two factors differ in size and sign, so an exchange of the two edges would not pass.
  ASSERT_EQ(combine.Build("CombineLoss c 0.3 -0.4 l1 l2 c 4 0 1"), kOk);
  CheckGradient("combine 1", combine, {combine.Top()}, l1, 0);
  CheckGradient("combine 2", combine, {combine.Top()}, l2, 1);
}

}  // namespace
}  // namespace ferrolin
