// Training through the network and the facade: the optimizer, the summed
// loss, the backward walk (sums where two readers meet, cuts at untrainable
// layers), the weight operations and an end-to-end run checked against a
// plain double-precision reference of the same updates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/optimizer.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/core/tests/test_layers.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/thrustor.h"
#include "ferrolin/layers/tests/layer_net_fixture.h"

namespace ferrolin {
namespace {

using ferrolin_test::FacadeNet;
using ferrolin_test::PutFloats;

// "Probe name b1[,b2] top factor": the top is the sum of its bottoms; its
// Backward records what arrived and sends factor x that to each bottom.
class ProbeLayer : public ferrolin_test::TestLayer {
 public:
  // Reads the words in the order of the line above. The factor is read as an integer, so only
  // whole factors can be written in a net text.
  Status ParseParam(const std::string& line) override {
    TextCursor cursor(line);
    cursor.ReadWord();
    layer_name_ = cursor.ReadWord();
    bottoms_ = ferrolin_test::SplitCommas(cursor.ReadWord());
    top_names_ = {cursor.ReadWord()};
    factor_ = static_cast<float>(cursor.ReadInt());
    tops_.push_back(new Blob());
    return kOk;
  }
  // The inputs must be bound by now, since the top takes its shape from the first of them. The
  // gradient blobs are cleared and made again, one per input, so a repeated Setup does not pile
  // them up.
  Status Setup(const StoreHolder& store) override {
    tops_[0]->SetOwner(this, 0);
    const Blob& in = *inputs_[0];
    tops_[0]->Reshape(in.Num(), in.Height(), in.Width(), in.Channel(), 4, 0, 4, 0);
    store->SetBlob(top_names_[0] + "_output", tops_[0]);
    diffs_.clear();
    for (size_t i = 0; i < inputs_.size(); ++i) diffs_.push_back(std::make_unique<Blob>());
    return kOk;
  }
  Status Forward() override {
    float* out = tops_[0]->DataAs<float>();
    // The count comes from the first input's shape, so further inputs need at least as many
    // values. The factor plays no part here; it acts in Backward alone.
    for (std::int32_t k = 0; k < tops_[0]->Count(); ++k) {
      out[k] = 0.0f;
      for (Blob* in : inputs_) out[k] += in->DataAs<float>()[k];
    }
    return kOk;
  }
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override {
    ++backward_runs;
    // Copied by value, so a test can still read what arrived after the step is over and the
    // sender's blob has been reused.
    received.assign(grads[0]->DataAs<float>(), grads[0]->DataAs<float>() + grads[0]->Count());
    received_blob = grads[0];
    std::vector<Edge> edges;
    for (size_t i = 0; i < inputs_.size(); ++i) {
      // The outgoing gradients live in blobs owned by this layer, and the edges carry plain
      // pointers to them. They must stay in place while the walk uses them, and Diff reads them
      // afterwards.
      diffs_[i]->ReshapeLike(*grads[0], false);
      for (std::int32_t k = 0; k < grads[0]->Count(); ++k) {
        diffs_[i]->DataAs<float>()[k] = factor_ * received[static_cast<size_t>(k)];
      }
      edges.emplace_back(inputs_[i], diffs_[i].get());
    }
    *status = kOk;
    return edges;
  }
  std::vector<float> Diff(size_t i) const {
    return std::vector<float>(diffs_[i]->DataAs<float>(),
                              diffs_[i]->DataAs<float>() + diffs_[i]->Count());
  }

  float factor_ = 1.0f;
  int backward_runs = 0;
  std::vector<float> received;
  const Blob* received_blob = nullptr;
  std::vector<std::unique_ptr<Blob>> diffs_;
};

void AddProbe() {
  // A function-local static is initialised once per process, so the entry is added a single time
  // however many nets the tests build.
  static const bool added = [] {
    AddLayerEntryForTesting(
        MakeLayerEntry<ProbeLayer, BindKind::kBindBottom, RecordKind::kBottomListOneTop>("Probe"));
    return true;
  }();
  (void)added;
}

// A Net built straight from text, without the facade. The layer types are registered before Init,
// which has to know the word "Probe" when it parses the text. Tests check `init` before using
// anything else.
class TrainNet {
 public:
  explicit TrainNet(const std::string& text, const std::vector<std::uint8_t>& weights = {}) {
    AddProbe();
    ferrolin_test::AddTestLayers();
    // Gives the view a non-null pointer even when there are no weights; the size passed with it is
    // still 0.
    static const std::uint8_t kNone[1] = {0};
    init = net.Init(text, WeightView(weights.empty() ? kNone : weights.data(), weights.size()),
                    {});
  }
  // The cast is unchecked: the name must exist and belong to a Probe layer.
  ProbeLayer& Probe(const std::string& name) {
    return static_cast<ProbeLayer&>(*net.FindLayer(name));
  }
  // Copies as many bytes as `values` holds, so it must not be longer than the input blob.
  void SetInput(const std::vector<float>& values) {
    Blob* in = net.InputBlob();
    std::memcpy(in->Data(), values.data(), values.size() * 4);
  }
  Net net;
  Status init;
};

// An unknown optimizer id is refused with a message and leaves none set, so the training step that
// follows fails too and the net is not left in training mode. The update rule is then checked
// alone on two weights: 1.0 - 0.1 * 2.0 = 0.8 and -1.0 - 0.1 * 2.0 = -1.2.
TEST(TrainingOptimizer, ChoosingAndUpdating) {
  TrainNet t("1 1 0\ndata 2 1 1 1 4 0\nProbe p data p 1\n");
  ASSERT_EQ(t.init, kOk);
  ferrolin_test::DiagCapture diag;
  EXPECT_EQ(t.net.SetOptimizer(1, 0.1f, {}), -1);
  EXPECT_EQ(diag.text(), "Unsupported Optimizer for ID = 1\n");
  float loss = 0;
  EXPECT_EQ(t.net.TrainStep(&loss), kNotFound);
  EXPECT_FALSE(t.net.Training());

  // SGD: 1.0 - 0.1 x 2.0.
  SGDOptimizer sgd(0.1f, {});
  Blob w;
  w.AllocateZero(1, 1, 1, 2, 4, 0, 4, 0);
  w.DataAs<float>()[0] = 1.0f;
  w.DataAs<float>()[1] = -1.0f;
  w.GetGrad()->DataAs<float>()[0] = 2.0f;
  w.GetGrad()->DataAs<float>()[1] = 2.0f;
  // A null entry in the list must be passed over, not treated as an error.
  ASSERT_EQ(sgd.Update({&w, nullptr}), kOk);
  EXPECT_FLOAT_EQ(w.DataAs<float>()[0], 0.8f);
  EXPECT_FLOAT_EQ(w.DataAs<float>()[1], -1.2f);
}

TEST(TrainingStep, LossIsTheSumOfOneValuePerItem) {
  TrainNet t("1 1 0\ndata 2 1 1 1 4 0\nProbe p data p 1\n");
  ASSERT_EQ(t.init, kOk);
  ASSERT_EQ(t.net.SetOptimizer(0, 0.1f, {}), 0);
  t.SetInput({0.5f, 0.25f});
  float loss = 0;
  ASSERT_EQ(t.net.TrainStep(&loss), kOk);
  // The loss is summed over the items and not averaged: 0.5 + 0.25 = 0.75. Its gradient is
  // therefore 1 for each item, which is what the last layer receives.
  EXPECT_FLOAT_EQ(loss, 0.75f);
  EXPECT_EQ(t.Probe("p").received, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_FALSE(t.net.Training());

  // Four items with two channels hold eight values, so there is no single loss value per item and
  // the step is refused.
  TrainNet wide("1 1 0\ndata 4 1 1 2 4 0\nProbe p data p 1\n");
  ASSERT_EQ(wide.init, kOk);
  ASSERT_EQ(wide.net.SetOptimizer(0, 0.1f, {}), 0);
  ferrolin_test::DiagCapture diag;
  EXPECT_EQ(wide.net.TrainStep(&loss), kNotFound);
  EXPECT_EQ(diag.text(), "Size of `Num` must be same as `Count`\n");
}

// `p` feeds both `a` and `b`, which meet again in `s`. Forward gives s = 2p, so the loss is 2 * (1
// + 2) = 6. Backward, `s` sends 1 to both, `a` sends 2 and `b` sends 3, and `p` receives 5.
TEST(TrainingStep, ReadersOfOneOutputSendTheirSum) {
  const std::string text =
      "1 4 0\ndata 2 1 1 1 4 0\nProbe p data p 1\nProbe a p a 2\nProbe b p b 3\n"
      "Probe s a,b s 1\n";
  TrainNet t(text);
  ASSERT_EQ(t.init, kOk);
  ASSERT_EQ(t.net.SetOptimizer(0, 0.1f, {}), 0);
  t.SetInput({1.0f, 2.0f});
  float loss = 0;
  ASSERT_EQ(t.net.TrainStep(&loss), kOk);
  EXPECT_FLOAT_EQ(loss, 2.0f * 3.0f);
  EXPECT_EQ(t.Probe("p").received, (std::vector<float>{5.0f, 5.0f}));
  // One run, not one per reader: the walk has to wait until both `a` and `b` have sent before it
  // enters `p`.
  EXPECT_EQ(t.Probe("p").backward_runs, 1);
  // The sum is a blob of its own: the senders keep theirs.
  EXPECT_EQ(t.Probe("a").Diff(0), (std::vector<float>{2.0f, 2.0f}));
  EXPECT_EQ(t.Probe("b").Diff(0), (std::vector<float>{3.0f, 3.0f}));

  // A layer outside the name set is not run backward and cuts the walk.
  TrainNet cut(text);
  ASSERT_EQ(cut.init, kOk);
  ASSERT_EQ(cut.net.SetOptimizer(0, 0.1f, {"s", "b", "p"}), 0);
  cut.SetInput({1.0f, 2.0f});
  ASSERT_EQ(cut.net.TrainStep(&loss), kOk);
  EXPECT_EQ(cut.Probe("a").backward_runs, 0);
  // With `a` left out, `p` still gets the gradient of `b`, so only the one branch is cut.
  EXPECT_EQ(cut.Probe("p").received, (std::vector<float>{3.0f, 3.0f}));
}

// data (4 values per item) -> a 100-byte layer without weights -> an inner
// product of 4 x 4 weights, no bias, whose record starts at byte 100.
struct WeightNet {
  WeightNet() {
    // The record region of the first layer, 100 bytes, followed by 16 floats: 164 bytes in all.
    // The inner product must find its weights through the offset left by the layer before it.
    weights.assign(100, 0);
    std::vector<float> w(16);
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.1f * static_cast<float>(i);
    PutFloats(&weights, w);
    ferrolin_test::AddTestLayers();
    net = std::make_unique<FacadeNet>(
        "1 2 0\ndata 2 1 1 4 4 0\nTestLoad pad data pad 100\n"
        "InnerProduct fc 4 0 0 4 0 4 0 4 0 data fc\n",
        weights);
  }
  std::vector<std::uint8_t> weights;
  std::unique_ptr<FacadeNet> net;
};

TEST(TrainingWeights, ReadWriteAndExport) {
  WeightNet w;
  Thrustor& facade = w.net->facade;
  ASSERT_EQ(w.net->init, 0);
  ferrolin_test::DiagCapture diag;
  // Weight names can be looked up only once an optimizer is set, so before that the view is empty
  // and the message says so.
  EXPECT_EQ(facade.GetWeight("fc/kernel:0").data, nullptr);
  EXPECT_EQ(diag.text(), "Err: optimizer has not been set!can't find fc/kernel:0\n");
  EXPECT_EQ(facade.ExportWeights(w.weights.data(), 200), -1);

  ASSERT_EQ(facade.SetOptimizer(0, 0.1f, {}), 0);
  const BlobView view = facade.GetWeight("fc/kernel:0");
  ASSERT_NE(view.data, nullptr);
  EXPECT_EQ(view.n, 4);
  EXPECT_EQ(view.c, 4);
  EXPECT_EQ(view.data_type, 4);
  EXPECT_NE(facade.GetGradient("gradients/fc/kernel:0").data, nullptr);

  std::vector<float> next(16, 7.0f);
  // The size is in bytes and must match exactly: 16 floats are 64, so 63 is refused. The next
  // check shows that the first weight still holds its loaded 0.
  EXPECT_EQ(facade.SetWeight("fc/kernel:0", next.data(), 63), -1);
  EXPECT_EQ(static_cast<const float*>(view.data)[0], 0.0f);
  EXPECT_EQ(facade.SetWeight("fc/kernel:0", next.data(), 64), 0);
  // The view was taken before SetWeight and shows the new value, so it points at the layer's own
  // storage and is not a snapshot.
  EXPECT_EQ(static_cast<const float*>(view.data)[15], 7.0f);

  std::vector<std::uint8_t> out(200, 0xAB);
  ASSERT_EQ(facade.ExportWeights(out.data(), static_cast<std::int64_t>(out.size())), 0);
  for (size_t i = 0; i < out.size(); ++i) {
    // Only bytes 100 to 163 belong to a weight. The bytes of the layer without weights and those
    // past the end must keep what the caller had there.
    if (i < 100 || i >= 164) {
      ASSERT_EQ(out[i], 0xAB) << i;
    }
  }
  float first = 0;
  std::memcpy(&first, out.data() + 100, 4);
  EXPECT_EQ(first, 7.0f);

  // A buffer that ends inside the weight gets nothing of it.
  std::vector<std::uint8_t> short_buffer(163, 0xAB);
  EXPECT_EQ(facade.ExportWeights(short_buffer.data(), 163), -1);
  for (std::uint8_t b : short_buffer) ASSERT_EQ(b, 0xAB);
}

TEST(TrainingWeights, CompressedRecordsAreNotExported) {
  // A half-precision record (a flag byte, four header bytes, 2 bytes per
  // weight) is 37 bytes; the layer holds 64.
  std::vector<std::uint8_t> weights(37, 0);
  weights[0] = 0x80;
  FacadeNet net("F16\n1 1 0\ndata 2 1 1 4 4 0\nInnerProduct fc 4 0 0 4 0 4 0 4 0 data fc\n",
                weights);
  ASSERT_EQ(net.init, 0);
  ASSERT_EQ(net.facade.SetOptimizer(0, 0.1f, {}), 0);
  std::vector<std::uint8_t> out(256, 0xAB);
  // The buffer is ample at 256 bytes, so the refusal comes from the form of the record, not from
  // lack of room.
  EXPECT_EQ(net.facade.ExportWeights(out.data(), 256), -1);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xAB);
}

// data (8 x 2) -> fc1 (3, bias) -> Sigmoid -> fc2 (1, bias), trained with a
// sigmoid cross-entropy attached to fc2.
struct Mlp {
  // `w1` holds two weights per hidden unit, so unit j reads w1[j * 2] and w1[j * 2 + 1]. The sizes
  // are 6, 3, 3 and 1.
  std::vector<double> w1, b1, w2, b2;
};

const char kMlpText[] =
    "1 3 0\ndata 8 1 1 2 4 0\nInnerProduct fc1 3 1 0 4 0 4 0 4 0 data fc1\n"
    "Sigmoid sig fc1 sig\nInnerProduct fc2 1 1 0 4 0 4 0 4 0 sig fc2\n";

std::vector<std::uint8_t> MlpRecords(const Mlp& m) {
  std::vector<std::uint8_t> bytes;
  // The layers read their records in net order, kernel before bias, so this order is fixed. The 13
  // values are narrowed to float and make 52 bytes.
  for (const std::vector<double>* v : {&m.w1, &m.b1, &m.w2, &m.b2}) {
    PutFloats(&bytes, std::vector<float>(v->begin(), v->end()));
  }
  return bytes;
}

// One step of the same updates in double: the loss's gradient is
// (sigmoid(z) - y) / N.
double ReferenceStep(Mlp* m, const std::vector<double>& x, const std::vector<double>& y,
                     double rate) {
  const int n = 8;
  // Gradients are gathered over all eight items before any weight changes, so each item is seen
  // with the weights the step began with.
  Mlp g{std::vector<double>(6, 0), std::vector<double>(3, 0), std::vector<double>(3, 0), {0}};
  double loss = 0;
  for (int i = 0; i < n; ++i) {
    double h[3];
    double z = m->b2[0];
    for (int j = 0; j < 3; ++j) {
      const double pre = m->w1[j * 2] * x[i * 2] + m->w1[j * 2 + 1] * x[i * 2 + 1] + m->b1[j];
      h[j] = 1.0 / (1.0 + std::exp(-pre));
      z += m->w2[j] * h[j];
    }
    // The cross-entropy written on z itself. The exponent is at most 0, so exp cannot overflow for
    // a large z of either sign, and no logarithm of 0 arises. At z = 0 it gives log(2) for either
    // label.
    loss += std::max(z, 0.0) - z * y[i] + std::log(1.0 + std::exp(-std::fabs(z)));
    // The gradient is divided by the item count although the returned loss is a plain sum.
    // Dropping the division would make the steps eight times as large.
    const double dz = (1.0 / (1.0 + std::exp(-z)) - y[i]) / n;
    g.b2[0] += dz;
    for (int j = 0; j < 3; ++j) {
      g.w2[j] += dz * h[j];
      // Chain rule through the hidden unit: h * (1 - h) is the slope of the sigmoid at `pre`.
      const double dpre = dz * m->w2[j] * h[j] * (1.0 - h[j]);
      g.b1[j] += dpre;
      g.w1[j * 2] += dpre * x[i * 2];
      g.w1[j * 2 + 1] += dpre * x[i * 2 + 1];
    }
  }
  for (auto [w, d] : {std::pair{&m->w1, &g.w1}, {&m->b1, &g.b1}, {&m->w2, &g.w2}, {&m->b2, &g.b2}}) {
    for (size_t k = 0; k < w->size(); ++k) (*w)[k] -= rate * (*d)[k];
  }
  // This is the loss before the update, which is also what the facade's step reports for the same
  // step.
  return loss;
}

// Builds the net, attaches the loss, sets the optimizer and writes the labels. Members are
// initialised in the order they are declared, so `records` must stay ahead of `net`, which reads
// it. If the net fails to build, `attach` and `optimizer` keep their -1.
struct MlpRun {
  explicit MlpRun(const Mlp& start) : records(MlpRecords(start)), net(kMlpText, records) {
    if (net.init != 0) return;
    attach = net.facade.AttachLoss({LossSpec{{"fc2"}, "SigmoidBinaryCrossEntropy", "loss", ""}});
    optimizer = net.facade.SetOptimizer(0, 0.5f, {});
    BlobView label = net.facade.GetLabel("loss");
    // Labels are written once, while the input is written before each step; the label blob keeps
    // its values across steps.
    for (int i = 0; i < 8; ++i) static_cast<float*>(label.data)[i] = static_cast<float>(y[static_cast<size_t>(i)]);
  }
  // The arena reuses the input's block once it has been read, so every run
  // writes its input again.
  void WriteInput(Thrustor* facade) const {
    BlobView data = facade->GetOutput("data");
    for (size_t i = 0; i < 16; ++i) static_cast<float*>(data.data)[i] = static_cast<float>(x[i]);
  }
  int Step(float* loss) {
    WriteInput(&net.facade);
    return net.facade.TrainStep(loss);
  }
  // Two separable clusters.
  std::vector<double> x = {-1, -0.5, -0.8, -1.2, -1.5, -0.7, -0.6, -0.9,
                           1, 0.5,   0.8,  1.2,  1.5,  0.7,  0.6,  0.9};
  // The first four points have label 0 and the next four are their mirror images with label 1.
  std::vector<double> y = {0, 0, 0, 0, 1, 1, 1, 1};
  std::vector<std::uint8_t> records;
  FacadeNet net;
  int attach = -1, optimizer = -1;
};

TEST(TrainingEndToEnd, FirstStepAtZeroWeightsCostsLn2PerItem) {
  Mlp zero{std::vector<double>(6, 0), std::vector<double>(3, 0), std::vector<double>(3, 0), {0}};
  MlpRun run(zero);
  ASSERT_EQ(run.net.init, 0);
  ASSERT_EQ(run.attach, 0);
  ASSERT_EQ(run.optimizer, 0);
  float loss = 0;
  ASSERT_EQ(run.Step(&loss), 0);
  // With zero weights z is 0 for every item, and each costs ln 2, about 0.693, whatever its label;
  // eight items give about 5.545.
  EXPECT_NEAR(loss, 8 * std::log(2.0), 1e-5);
}

TEST(TrainingEndToEnd, StepsFollowTheReferenceAndExportReloads) {
  Mlp start{{0.3, -0.2, -0.1, 0.4, 0.25, 0.15}, {0.05, -0.05, 0.0}, {0.2, -0.3, 0.1}, {0.0}};
  MlpRun run(start);
  ASSERT_EQ(run.net.init, 0);
  ASSERT_EQ(run.attach, 0);
  EXPECT_EQ(run.net.facade.LayerCount(), 4);
  Mlp ref = start;
  float first = 0, last = 0;
  for (int step = 0; step < 200; ++step) {
    float loss = 0;
    ASSERT_EQ(run.Step(&loss), 0) << step;
    // The reference must use the learning rate MlpRun gives the optimizer, 0.5, and advance once
    // per step, or the two drift apart.
    const double want = ReferenceStep(&ref, run.x, run.y, 0.5);
    // The tolerance is relative above a loss of 1 and absolute below it, so it does not shrink to
    // nothing as training brings the loss down.
    ASSERT_NEAR(loss, want, 1e-4 * std::max(1.0, want)) << step;
    if (step == 0) first = loss;
    last = loss;
  }
  EXPECT_LT(last, 0.25f * first);
  const struct { const char* name; const std::vector<double>* want; } params[] = {
      {"fc1/kernel:0", &ref.w1}, {"fc1/bias:0", &ref.b1}, {"fc2/kernel:0", &ref.w2},
      {"fc2/bias:0", &ref.b2}};
  for (const auto& p : params) {
    const BlobView v = run.net.facade.GetWeight(p.name);
    ASSERT_NE(v.data, nullptr) << p.name;
    for (size_t k = 0; k < p.want->size(); ++k) {
      EXPECT_NEAR(static_cast<const float*>(v.data)[k], (*p.want)[k], 1e-4) << p.name << k;
    }
  }

  // Raw records: the exported buffer loads as the trained network.
  std::vector<std::uint8_t> exported(run.records.size(), 0);
  ASSERT_EQ(run.net.facade.ExportWeights(exported.data(),
                                         static_cast<std::int64_t>(exported.size())),
            0);
  run.WriteInput(&run.net.facade);
  ASSERT_EQ(run.net.facade.Forward(), 0);
  const std::vector<float> trained = run.net.Read("fc2");
  // This net has no loss and no optimizer, yet its output must equal the trained net's bit for
  // bit: the float weights pass through the export unchanged.
  FacadeNet reloaded(kMlpText, exported);
  ASSERT_EQ(reloaded.init, 0);
  run.WriteInput(&reloaded.facade);
  ASSERT_EQ(reloaded.facade.Forward(), 0);
  EXPECT_EQ(reloaded.Read("fc2"), trained);
}

TEST(TrainingEndToEnd, LayersOutsideTheNameSetKeepTheirWeights) {
  Mlp start{{0.3, -0.2, -0.1, 0.4, 0.25, 0.15}, {0.05, -0.05, 0.0}, {0.2, -0.3, 0.1}, {0.0}};
  MlpRun run(start);
  ASSERT_EQ(run.net.init, 0);
  // Replaces the optimizer that MlpRun set for all layers. Leaving out `fc1` ends the backward
  // walk after `sig`.
  ASSERT_EQ(run.net.facade.SetOptimizer(0, 0.5f, {"loss", "fc2", "sig"}), 0);
  float loss = 0;
  ASSERT_EQ(run.Step(&loss), 0);
  // fc1 is not in the weight list at all; what it holds is what it loaded.
  ferrolin_test::DiagCapture diag;
  EXPECT_EQ(run.net.facade.GetWeight("fc1/kernel:0").data, nullptr);
  EXPECT_EQ(diag.text(), "can't find fc1/kernel:0\n");
  // Trained again with every layer, the weights show: fc1 kept its own,
  // fc2 moved.
  ASSERT_EQ(run.net.facade.SetOptimizer(0, 0.5f, {}), 0);
  const BlobView fc1 = run.net.facade.GetWeight("fc1/kernel:0");
  const BlobView fc2 = run.net.facade.GetWeight("fc2/kernel:0");
  ASSERT_NE(fc1.data, nullptr);
  ASSERT_NE(fc2.data, nullptr);
  for (size_t k = 0; k < start.w1.size(); ++k) {
    // Exact equality with the start value narrowed to float: a single update, however small, would
    // count as a failure.
    EXPECT_EQ(static_cast<const float*>(fc1.data)[k], static_cast<float>(start.w1[k])) << k;
  }
  EXPECT_NE(static_cast<const float*>(fc2.data)[0], static_cast<float>(start.w2[0]));
}

TEST(TrainingAttach, CountsLastOutputAndRefusals) {
  Mlp zero{std::vector<double>(6, 0), std::vector<double>(3, 0), std::vector<double>(3, 0), {0}};
  const std::vector<std::uint8_t> records = MlpRecords(zero);
  FacadeNet net(kMlpText, records);
  ASSERT_EQ(net.init, 0);
  // No optimizer is set here, so the step fails before it could have a loss to store through the
  // null pointer.
  EXPECT_EQ(net.facade.TrainStep(nullptr), -1);
  ASSERT_EQ(net.facade.AttachLoss({LossSpec{{"fc2"}, "SigmoidBinaryCrossEntropy", "l1", ""},
                                   LossSpec{{"fc2"}, "BinaryCrossEntropy", "l2", ""}}),
            0);
  // The count is 4 with two losses attached, just as it is with one in the test above.
  EXPECT_EQ(net.facade.LayerCount(), 4);
  const BlobView last = net.facade.GetLastOutput();
  // Attached losses do not become the last output; that stays with `fc2`, the end of the net text.
  EXPECT_EQ(last.data, net.facade.GetOutput("fc2").data);
  EXPECT_NE(net.facade.GetLabel("l2").data, nullptr);

  ferrolin_test::DiagCapture diag;
  // Attaching is not all or nothing: `l3` goes in, the second entry fails, and the call returns -1
  // with `l3` kept. The checks below show that the net still runs and that `l3` has an output.
  EXPECT_EQ(net.facade.AttachLoss({LossSpec{{"fc2"}, "BinaryCrossEntropy", "l3", ""},
                                   LossSpec{{"fc2"}, "Softmax", "sm", ""}}),
            -1);
  EXPECT_EQ(diag.text(), "Layer not implemented Softmax sm fc2 sm\n");
  // The loss attached before the failing line counts as one, and runs.
  EXPECT_EQ(net.facade.LayerCount(), 4);
  EXPECT_EQ(net.facade.GetLastOutput().data, net.facade.GetOutput("fc2").data);
  EXPECT_EQ(net.facade.Forward(), 0);
  EXPECT_NE(net.facade.GetOutput("l3").data, nullptr);
  // Clears the earlier message, so the last comparison sees only the text of the call that
  // follows.
  diag.Clear();
  EXPECT_EQ(net.facade.AttachLoss({LossSpec{{"nowhere"}, "BinaryCrossEntropy", "l4", ""}}), -1);
  EXPECT_EQ(diag.text(), "Can not find layer name = nowhere !!!\n");
}

}  // namespace
}  // namespace ferrolin
