// The loss layers over hand-made predictions: the loss values of the worked
// examples, the reductions, the gradients, the labels and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/memory_budget.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/combine_loss_layer.h"
#include "ferrolin/layers/focal_loss_layer.h"
#include "ferrolin/layers/loss_layer.h"
#include "ferrolin/layers/negative_loss_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;

// The size check guards the writes below. A failed ASSERT returns from this helper alone, so the
// caller carries on with the blob unfilled. Fewer values than elements is allowed and leaves the
// rest as it was.
void SetValues(Blob* blob, const std::vector<float>& values) {
  ASSERT_NE(blob, nullptr);
  ASSERT_GE(blob->Count(), static_cast<std::int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) blob->DataAs<float>()[i] = values[i];
}

// A gradient blob of the given values.
struct Incoming {
  // One value per element in a flat float blob, so its count has to match the top of the loss
  // whose Backward receives it.
  explicit Incoming(const std::vector<float>& values) {
    blob.AllocateZero(1, 1, 1, static_cast<int>(values.size()), 4, 0, 4, 0);
    SetValues(&blob, values);
  }
  Blob blob;
};

// Reads the gradient that Backward attached to bottom i. ASSERT macros cannot be used in a
// function that returns a value, hence the EXPECT followed by an explicit return that keeps the
// index in range.
std::vector<float> Diff(const LayerFixture& f, const std::vector<Edge>& edges, size_t i = 0) {
  EXPECT_GT(edges.size(), i);
  if (edges.size() <= i) return {};
  return f.Values(edges[i].Gradient());
}

// A prediction above its label costs the squared difference; one below it has the difference
// multiplied by the factor first. With 0.01, x = 1 and y = 3 that is (0.01 * 2)^2 = 0.0004. For
// the mean case, (1 + 0.0001 + 4 + 0) / 4 = 1.250025.
TEST(NegativeLoss, WorkedExamplesAndReductions) {
  struct Case {
    const char* line;
    std::vector<float> x, y;
    std::vector<float> loss;
    std::int32_t reduction;
  };
  // Reduction words are case-sensitive: "none" keeps one loss per element, while "None" ends up as
  // the mean.
  const Case cases[] = {
      {"NegativeLoss nl sum 0.01 x nl", {1}, {3}, {0.0004f}, kReduceSum},
      {"NegativeLoss nl mean 0.01 x nl", {1, -1, 2, 0}, {0, 0, 0, 0}, {1.250025f}, kReduceMean},
      {"NegativeLoss nl None 0.01 x nl", {1, -1, 2, 0}, {0, 0, 0, 0}, {1.250025f}, kReduceMean},
      {"NegativeLoss nl none 0.5 x nl", {1, -2}, {0, 0}, {1.0f, 1.0f}, kReduceNone},
  };
  for (const Case& c : cases) {
    LayerFixture f;
    f.AddBottom("x", Shape{1, 1, 1, static_cast<int>(c.x.size())}, 4, 0, c.x);
    const std::string line = c.line;
    ASSERT_EQ(f.Build(line), kOk) << line;
    EXPECT_EQ(f.As<NegativeLossLayer>().Reduction(), c.reduction) << line;
    // The label blob is published during Build under the layer name plus "_label", so it can be
    // filled only after Build and before Forward.
    SetValues(f.store->GetBlob("nl_label"), c.y);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> top = f.TopValues();
    ASSERT_EQ(top.size(), c.loss.size()) << line;
    for (size_t i = 0; i < top.size(); ++i) EXPECT_NEAR(top[i], c.loss[i], 1e-6) << line;
  }
}

TEST(NegativeLoss, GradientFollowsReductionAndIncomingValues) {
  LayerFixture sum;
  sum.AddBottom("x", Shape{1, 1, 1, 1}, 4, 0, {1});
  ASSERT_EQ(sum.Build("NegativeLoss nl sum 0.01 x nl"), kOk);
  SetValues(sum.store->GetBlob("nl_label"), {3});
  sum.layer->SetRequiresGrad(true);
  ASSERT_EQ(sum.layer->Forward(), kOk);
  Incoming g({1.0f});
  // Starts as a failure code, so the kOk expected below must have been written by Backward.
  Status status = kSizeMismatch;
  // The prediction lies below its label, so the factor enters squared: 2 * 0.01^2 * (1 - 3) =
  // -0.0004.
  EXPECT_NEAR(Diff(sum, sum.layer->Backward({&g.blob}, &status))[0], -0.0004f, 1e-9);
  EXPECT_EQ(status, kOk);

  // With none, each element's gradient uses its own incoming value.
  LayerFixture none;
  none.AddBottom("x", Shape{1, 1, 1, 2}, 4, 0, {2, 5});
  ASSERT_EQ(none.Build("NegativeLoss nl none 0.01 x nl"), kOk);
  // The labels are left unfilled and count as 0, so both predictions lie above them and the factor
  // plays no part: 2 * 2 * 1 = 4 and 2 * 5 * 3 = 30.
  Incoming g2({1.0f, 3.0f});
  // No training Forward came before: the prediction is taken on demand.
  const std::vector<float> d = Diff(none, none.layer->Backward({&g2.blob}, &status));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_FLOAT_EQ(d[0], 2.0f * 2.0f * 1.0f);
  EXPECT_FLOAT_EQ(d[1], 2.0f * 5.0f * 3.0f);

  ferrolin_test::DiagCapture diag;
  // This loss needs an incoming gradient: an empty list yields no edges, a size mismatch and a
  // message.
  EXPECT_TRUE(none.layer->Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  EXPECT_NE(diag.text().find("No grad is found"), std::string::npos);
}

TEST(CrossEntropyLosses, ValuesGradientsAndTypes) {
  LayerFixture bce;
  bce.AddBottom("x", Shape{1, 1, 1, 2}, 4, 0, {0, 1});
  ASSERT_EQ(bce.Build("BinaryCrossEntropy b x b"), kOk);
  SetValues(bce.store->GetBlob("b_label"), {0, 1});
  ASSERT_EQ(bce.layer->Forward(), kOk);
  // Predictions equal to their labels leave the log of 1 plus a small constant, so the loss is
  // slightly negative, not exactly 0. That constant also keeps the log finite when its argument
  // would otherwise be 0.
  const float expected = -std::log(1.0f + 1.1920928955078125e-07f);
  EXPECT_FLOAT_EQ(bce.TopValues()[0], expected);
  EXPECT_FLOAT_EQ(bce.TopValues()[1], expected);
  EXPECT_NEAR(expected, -1.19e-7, 1e-9);

  LayerFixture sbce;
  sbce.AddBottom("x", Shape{2, 1, 1, 1}, 4, 0, {0, 0});
  ASSERT_EQ(sbce.Build("SigmoidBinaryCrossEntropy s x s"), kOk);
  EXPECT_NE(sbce.store->GetBlob("s_label"), nullptr);
  SetValues(sbce.store->GetBlob("s_label"), {1, 0});
  ASSERT_EQ(sbce.layer->Forward(), kOk);
  // A score of 0 has a sigmoid of 0.5, so either label costs -ln(0.5) = 0.6931.
  EXPECT_NEAR(sbce.TopValues()[0], 0.6931472f, 1e-6);
  EXPECT_NEAR(sbce.TopValues()[1], 0.6931472f, 1e-6);
  Status status = kSizeMismatch;
  // Unlike NegativeLoss, this loss accepts an empty list of incoming gradients and starts the
  // backward pass itself.
  const std::vector<float> d = Diff(sbce, sbce.layer->Backward({}, &status));
  EXPECT_EQ(status, kOk);
  // Sigmoid minus label, divided by the two elements: (0.5 - 1) / 2 = -0.25, and (0.5 - 0) / 2 =
  // 0.25 for the other.
  EXPECT_FLOAT_EQ(d[0], -0.5f / 2.0f);
  EXPECT_FLOAT_EQ(d[1], 0.5f / 2.0f);

  for (const char* line : {"SigmoidBinaryCrossEntropy s x s", "BinaryCrossEntropy s x s",
                           "NegativeLoss s sum 0.01 x s", "FocalLoss s sum 2 x s"}) {
    LayerFixture int8;
    // An int8 bottom gets through Build for all four losses; the type is refused when Forward
    // runs.
    int8.AddBottom("x", Shape{2, 1, 1, 1}, 1, 0, {0, 0});
    ASSERT_EQ(int8.Build(line), kOk);
    EXPECT_EQ(int8.layer->Forward(), kTypeMismatch) << line;
  }

  ferrolin_test::DiagCapture diag;
  LayerFixture missing;
  EXPECT_EQ(missing.Build("BinaryCrossEntropy b nowhere b"), kNotFound);
  EXPECT_EQ(diag.text(), "Can not find layer name = nowhere !!!\n");
}

// Builds a focal loss and runs one training Forward. The line must name the layer fl, since the
// label blob is looked up under that name. After a failed Build, forward keeps its initial kOk, so
// callers have to check build first.
struct FocalRun {
  FocalRun(const std::string& line, Shape s, const std::vector<float>& scores,
           const std::vector<float>& labels) {
    f.AddBottom("x", s, 4, 0, scores);
    build = f.Build(line);
    if (build != kOk) return;
    SetValues(f.store->GetBlob("fl_label"), labels);
    f.layer->SetRequiresGrad(true);
    forward = f.layer->Forward();
  }
  LayerFixture f;
  Status build = kOk, forward = kOk;
};

// Each row costs -w * (1 - p)^gamma * ln(p), with p the softmax probability of the labelled class
// and w that class's weight. Three equal scores give p = 1/3, so the first case is 0.625 * 4/9 *
// 1.0986 = 0.30517. With four channels, p = 1/4 and gamma 0 leaves -ln(0.25).
TEST(FocalLoss, WorkedExamples) {
  // This logarithm is negative, which is why the expected losses below carry a leading minus.
  const double third = std::log(1.0 / 3.0);
  struct Case {
    const char* line;
    Shape s;
    std::vector<float> scores, labels;
    double loss;
  };
  const Case cases[] = {
      // Equal scores, label 0, three-class weights, gamma 2.
      {"FocalLoss fl sum 2 x fl", {1, 1, 1, 3}, {1, 1, 1}, {0}, 0.30517008},
      // Gamma 0 with weights 1 (four channels): plain cross-entropy.
      {"FocalLoss fl sum 0 x fl", {1, 1, 1, 4}, {0, 0, 0, 0}, {2}, -std::log(0.25)},
      // Mean over labels 0 and 1 divides by their weights 0.625 + 0.125.
      {"FocalLoss fl mean 2 x fl", {1, 1, 2, 3}, {1, 1, 1, 1, 1, 1}, {0, 1},
       (-(0.625 + 0.125) * (4.0 / 9.0) * third) / 0.75},
      // 1.9 selects class 1, -0.5 class 0.
      {"FocalLoss fl sum 2 x fl", {1, 1, 2, 3}, {1, 1, 1, 1, 1, 1}, {1.9f, -0.5f},
       -(0.125 + 0.625) * (4.0 / 9.0) * third},
      // A certain row costs nothing.
      {"FocalLoss fl sum 2 x fl", {1, 1, 1, 3}, {100, -100, -100}, {0}, 0.0},
  };
  for (const Case& c : cases) {
    FocalRun run(c.line, c.s, c.scores, c.labels);
    ASSERT_EQ(run.build, kOk) << c.line;
    ASSERT_EQ(run.forward, kOk) << c.line;
    EXPECT_NEAR(run.f.TopValues()[0], c.loss, 1e-6) << c.line;
  }
  // The built-in class weights of 0.625 and 0.125 belong to three channels; with four, every
  // weight has to be 1.
  FocalRun four("FocalLoss fl sum 2 x fl", {1, 1, 1, 4}, {0, 0, 0, 0}, {0});
  for (float w : four.f.Values(four.f.store->GetBlob("fl_weight"))) EXPECT_EQ(w, 1.0f);

  FocalRun certain("FocalLoss fl sum 2 x fl", {1, 1, 1, 3}, {100, -100, -100}, {0});
  Incoming g({1.0f});
  Status status = kSizeMismatch;
  // At p = 1 both the modulating factor and the logarithm vanish, so the gradient is compared with
  // exactly 0, without NaN from the extreme scores.
  for (float d : Diff(certain.f, certain.f.layer->Backward({&g.blob}, &status))) {
    EXPECT_EQ(d, 0.0f);
  }
}

// Setup under a memory budget too short for some of its blobs answers the
// failure; a layer it accepts runs.
TEST(FocalLoss, SetupUnderAShortBudgetFailsOrRuns) {
  // Both counters must end above zero; otherwise the range of limits would have tested just one of
  // the two outcomes.
  int refused = 0, accepted = 0;
  for (std::int64_t limit = 0; limit <= 4096; limit += 16) {
    // Build, and one Forward, run here without a limit, so a later failure can come only from the
    // repeated Setup.
    FocalRun run("FocalLoss fl sum 2 x fl", {1, 1, 4, 3}, {1, 2, 3, 3, 2, 1, 1, 1, 1, 0, 0, 0},
                 {0, 1, 2, 0});
    ASSERT_EQ(run.build, kOk);
    Status setup;
    {
      MemoryBudget budget;
      budget.limit = limit;
      // The budget covers Setup alone: the block closes before Forward, which then runs on
      // whatever Setup managed to allocate.
      ScopedMemoryBudget scope(&budget);
      setup = run.f.layer->Setup(run.f.store);
    }
    if (setup != kOk) {
      ++refused;
      continue;
    }
    ++accepted;
    EXPECT_EQ(run.f.layer->Forward(), kOk) << "limit " << limit;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(FocalLoss, LabelsOutsideTheClassesAreRefused) {
  // Three channels allow classes 0 to 2. The label is truncated before use, so 7.5 means 7 and is
  // refused, whereas -0.5 in the worked examples becomes 0 and is accepted. NaN has no class at
  // all.
  for (float label : {3.0f, -1.0f, 7.5f, std::nanf("")}) {
    FocalRun run("FocalLoss fl sum 2 x fl", {1, 1, 1, 3}, {1, 2, 3}, {label});
    ASSERT_EQ(run.build, kOk);
    EXPECT_EQ(run.forward, kSizeMismatch) << label;
  }
  // Two rows of three classes with "none" keep one loss per row, hence a top of two elements.
  FocalRun none("FocalLoss fl none 2 x fl", {1, 1, 2, 3}, {1, 2, 3, 3, 2, 1}, {0, 2});
  EXPECT_EQ(none.f.Top()->Count(), 2);
  EXPECT_EQ(none.forward, kOk);
}

TEST(CombineLoss, WeightsGradientsAndRefusals) {
  LayerFixture defaults;
  defaults.AddBottom("l1", Shape{}, 4, 0, {0});
  defaults.AddBottom("l2", Shape{}, 4, 0, {0});
  // Both losses are 0, so the result comes from the two leading parameters alone: with 1 and 1 it
  // is 1.
  ASSERT_EQ(defaults.Build("CombineLoss c 1 1 l1 l2 c 4 0 1"), kOk);
  ASSERT_EQ(defaults.layer->Forward(), kOk);
  EXPECT_FLOAT_EQ(defaults.TopValues()[0], 1.0f);

  LayerFixture zero;
  zero.AddBottom("l1", Shape{1, 1, 1, 2}, 4, 0, {2, 4});
  zero.AddBottom("l2", Shape{1, 1, 1, 2}, 4, 0, {3, 5});
  ASSERT_EQ(zero.Build("CombineLoss c 0 0 l1 l2 c 4 0 1"), kOk);
  zero.layer->SetRequiresGrad(true);
  ASSERT_EQ(zero.layer->Forward(), kOk);
  // With both parameters 0 the first loss counts half and the second fully: 0.5 * 2 + 3 = 4 and
  // 0.5 * 4 + 5 = 7.
  EXPECT_FLOAT_EQ(zero.TopValues()[0], 0.5f * 2 + 3);
  EXPECT_FLOAT_EQ(zero.TopValues()[1], 0.5f * 4 + 5);
  Incoming g({2.0f, 6.0f});
  Status status = kSizeMismatch;
  const std::vector<Edge> edges = zero.layer->Backward({&g.blob}, &status);
  EXPECT_EQ(status, kOk);
  // Edges follow the order of the bottoms. The same factors scale the incoming 2 and 6: by a half
  // for the first loss, by one for the second.
  EXPECT_EQ(Diff(zero, edges, 0), (std::vector<float>{1.0f, 3.0f}));
  EXPECT_EQ(Diff(zero, edges, 1), (std::vector<float>{2.0f, 6.0f}));

  ferrolin_test::DiagCapture diag;
  EXPECT_TRUE(zero.layer->Backward({}, &status).empty());
  EXPECT_EQ(status, kSizeMismatch);
  EXPECT_EQ(diag.text(),
            "No grad is found in `grads_in` which at least one grad item is needed\n");

  LayerFixture short_second;
  short_second.AddBottom("l1", Shape{1, 1, 1, 4}, 4, 0, {});
  short_second.AddBottom("l2", Shape{1, 1, 1, 2}, 4, 0, {});
  // The size rule is one-sided: a second bottom shorter than the first is refused at Build, while
  // the allocation test below builds this layer with 4 elements first and 16 second.
  EXPECT_EQ(short_second.Build("CombineLoss c 1 1 l1 l2 c 4 0 1"), kSizeMismatch);

  // Drops the messages of the earlier refusals, because the text is compared whole below.
  diag.Clear();
  LayerFixture fixed;
  fixed.AddBottom("l1", Shape{}, 4, 0, {});
  fixed.AddBottom("l2", Shape{}, 4, 0, {});
  // A top type of 1 passes Build; CheckParam is what reports it.
  ASSERT_EQ(fixed.Build("CombineLoss c 1 1 l1 l2 c 1 0 1"), kOk);
  fixed.layer->CheckParam();
  EXPECT_EQ(diag.text(), "c parameters error.\ntop = 1\n");
}

// After the first pass, neither an inference nor a training pass of the
// losses and the broadcasting operator allocates.
TEST(TrainingLayerAllocations, ForwardAllocatesNothingAfterTheFirstPass) {
  const char* const lines[] = {
      "NegativeLoss l sum 0.01 x l", "BinaryCrossEntropy l x l", "SigmoidBinaryCrossEntropy l x l",
      "FocalLoss l mean 2 x l",      "CombineLoss l 1 1 y x l 4 0 1", "OnnxOp2 l Mul x y l 4 0",
      "OnnxOp2 l Div x x l 4 0"};
  for (const char* line : lines) {
    for (bool training : {false, true}) {
      // A new fixture for every line and mode, so that each one starts with buffers that have not
      // been grown yet.
      LayerFixture f;
      f.AddBottom("x", Shape{1, 1, 4, 4}, 4, 0, std::vector<float>(16, 0.25f));
      f.AddBottom("y", Shape{1, 1, 1, 4}, 4, 0, std::vector<float>(4, 0.5f));
      ASSERT_EQ(f.Build(line), kOk) << line;
      f.layer->SetRequiresGrad(training);
      // This pass may allocate its working buffers; the counter is created after it, so only the
      // second pass is measured.
      ASSERT_EQ(f.layer->Forward(), kOk) << line;
      kivo_test::AllocationCounter counter;
      ASSERT_EQ(f.layer->Forward(), kOk) << line;
      EXPECT_EQ(counter.stop(), 0u) << line << " " << training;
    }
  }
}

}  // namespace
}  // namespace ferrolin
