// "SentenceScoreModel" on test packs with a scripted decoder: the mismatch
// answer of Init, the fixed-length analysis (zero-padded, cut, truncated to
// the network's frames), the per-band normalisation against the test's own
// computation, and the error answers.
#include "kivo_engine/src/models/sentence_score_model/sentence_score_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::HeldModelPack;
using kivo_test::ScriptedDecoder;

// Equals Init's default mel_dim, so the test packs need not name it unless they want a mismatch.
constexpr int kMel = 80;

// Nine significant digits are enough for a float to survive the trip through text, so the
// statistics the model parses equal the test's own exactly. The trailing space does no harm, as
// the reader splits on whitespace.
std::string List(const std::vector<float>& values) {
  std::ostringstream text;
  text.precision(9);
  for (float v : values) text << v << ' ';
  return text.str();
}

// Rises from -12.0 in band 0 to about -4.1 in band 79. Since no two bands share a mean, using the
// wrong band's mean changes the result.
std::vector<float> Means() {
  std::vector<float> m(kMel);
  for (int j = 0; j < kMel; ++j) m[j] = -12.0f + 0.1f * j;
  return m;
}

// Repeats every seven bands between 1.5 and 1.8, so no deviation is zero and Init accepts the
// list.
std::vector<float> Stds() {
  std::vector<float> s(kMel);
  for (int j = 0; j < kMel; ++j) s[j] = 1.5f + 0.05f * (j % 7);
  return s;
}

std::string Stats(const std::vector<float>& means, const std::vector<float>& stds) {
  return "<feat_means>" + List(means) + "</feat_means><feat_stds>" + List(stds) + "</feat_stds>";
}

// A model initialised from a test pack and then given a scripted decoder with a three-value
// answer. The constructor does not judge the result of Init but keeps it in init, so that tests of
// refused settings can use the same helper.
struct Scorer {
  explicit Scorer(const std::string& params = Stats(Means(), Stds()))
      : pack(kivo_test::ModelXml("SentenceScoreModel", "none", "score", params), "", "") {
    init = model.Init(pack.model());
    decoder->SetOutput("Tanh_40", {0.25f, -0.5f, 0.75f});
    model.SetDecoder(decoder);
  }
  int Run(const std::vector<float>& x, std::vector<Tensor>* outputs) {
    return model.Forward(
        {Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())}, outputs,
        nullptr);
  }
  HeldModelPack pack;
  SentenceScoreModel model;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
  int init = -1;
};

// A fixed seed makes the signal the same in every run, and a shorter signal is the start of a
// longer one. The unsigned product wraps by definition; read as a signed number and divided by
// 5e9, each sample stays within about 0.43 of zero.
std::vector<float> Noise(int n) {
  std::vector<float> x(static_cast<size_t>(n));
  uint32_t s = 777;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(s)) / 5.0e9f;
  }
  return x;
}

// ln(mel power + 1e-10) of exactly `len` samples (x zero-padded or cut),
// then (F - mean) / std per band, as the test computes it: rows x 80.
std::vector<float> Expected(std::vector<float> x, int len, int rows) {
  // x is a copy, so resizing it leaves the caller's signal alone. One call covers both cases: it
  // appends zeros to a short signal and cuts a long one.
  x.resize(static_cast<size_t>(len), 0.0f);
  // Init's defaults written out by hand. The epsilon goes through float first because Init's
  // default is the float 1e-10f, which differs slightly from the double 1e-10.
  MelConfig config(kMel, -1.0f, 1.0f, 1.0f, static_cast<double>(1e-10f), 125.0f, 7600.0f, true, 0,
                   true, true, false, true);
  MelFeature mel(512, 160, 400, 1, 1, 16000, config);
  mel.Process(x.data(), len);
  const MatrixFloat f = mel.GetOutput();
  const std::vector<float> means = Means(), stds = Stds();
  std::vector<float> out(static_cast<size_t>(rows) * kMel, 0.0f);
  // Stops at the frames that exist; later rows keep their 0, as the unfilled part of the network
  // input does in Forward.
  for (int i = 0; i < rows && i < f.NumRows(); ++i) {
    for (int j = 0; j < kMel; ++j) out[i * kMel + j] = (f.At(i, j) - means[j]) / stds[j];
  }
  return out;
}

TEST(SentenceScoreModelTest, InitRefusesMismatchedStatistics) {
  struct Case {
    std::string params;
    std::string message;
  };
  std::vector<float> short_stds = Stds();
  short_stds.pop_back();
  std::vector<float> zero_std = Stds();
  zero_std[5] = 0.0f;
  std::vector<float> nan_mean = Means();
  nan_mean[2] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"", "Mismatch shape of feat mean: 0, feat std: 0, mel dim: 80.\n"},
      {Stats(Means(), short_stds), "Mismatch shape of feat mean: 80, feat std: 79, mel dim: 80.\n"},
      {Stats(Means(), Stds()) + "<mel_dim>64</mel_dim>",
       "Mismatch shape of feat mean: 80, feat std: 80, mel dim: 64.\n"},
      {Stats(Means(), zero_std), "Invalid feat std 0 of mel band 5.\n"},
      {Stats(nan_mean, Stds()), "Invalid feat mean nan of mel band 2.\n"},
  };
  for (const Case& c : cases) {
    // Has to exist before the Scorer, whose constructor runs Init and thereby writes the line
    // being checked.
    kivo_test::LogCapture capture;
    Scorer s(c.params);
    EXPECT_EQ(s.init, 630);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{c.message});
    EXPECT_EQ(s.model.input_node_name(), "");  // not read after a mismatch
  }
  // Reading stops at the first token that is not a number.
  Scorer two(
      "<mel_dim>2</mel_dim><feat_means>0.5 0.25 x 1</feat_means>"
      "<feat_stds>1 2</feat_stds>");
  EXPECT_EQ(two.init, 0);
  // The means stop at "x", so the 1 behind it is not read. The two values left match both mel_dim
  // and the two deviations, and Init succeeds.
  EXPECT_EQ(two.model.feat_means(), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(two.model.input_node_name(), "data");
  EXPECT_EQ(two.model.output_node_name(), "Tanh_40");
}

// A signal of data_len samples at a hop of 160 gives data_len / 160 + 1 frames. So 96000 fills the
// 601 rows exactly, 48000 gives 301 and leaves the rest zero, and 120000 gives 751, of which the
// last 150 are dropped. The number of samples passed in changes the values but not the shape.
TEST(SentenceScoreModelTest, FeedsSixHundredOneNormalisedFrames) {
  struct Case {
    const char* name;
    int samples;
    std::string extra;
    int data_len;
  };
  const std::vector<Case> cases = {
      {"one second, zero-padded", 16000, "", 96000},
      {"exactly the length", 96000, "", 96000},
      {"ten seconds, cut", 160000, "", 96000},
      {"fewer frames than the chunk", 16000, "<data_len>48000</data_len>", 48000},
      {"more frames than the chunk, truncated", 160000, "<data_len>120000</data_len>", 120000},
  };
  for (const Case& c : cases) {
    Scorer s(Stats(Means(), Stds()) + c.extra);
    ASSERT_EQ(s.init, 0) << c.name;
    const std::vector<float> x = Noise(c.samples);
    std::vector<Tensor> outputs;
    ASSERT_EQ(s.Run(x, &outputs), 0) << c.name;
    ASSERT_EQ(s.decoder->calls().size(), 1u);
    EXPECT_EQ(s.decoder->resets(), 1);
    const auto& fed = s.decoder->calls()[0][0];
    EXPECT_EQ(fed.name, "data");
    EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 601, kMel, 1}));
    const std::vector<float> expected = Expected(x, c.data_len, 601);
    ASSERT_EQ(fed.values.size(), expected.size());
    // Keeps the largest difference over all 601 * 80 = 48080 values, so a failure prints one line
    // instead of thousands.
    double worst = 0.0;
    for (size_t k = 0; k < expected.size(); ++k) {
      worst = std::max(worst, std::fabs(double{fed.values[k]} - expected[k]));
    }
    EXPECT_LT(worst, 1e-5) << c.name;
    if (c.data_len == 48000) {
      // 301 frames; the rest of the network input stays zero.
      for (size_t k = 301 * kMel; k < fed.values.size(); ++k) ASSERT_EQ(fed.values[k], 0.0f);
      // Index 300 * 80 is band 0 of the last real frame. A nonzero value there shows that the
      // zeros start right after frame 300 and not earlier.
      EXPECT_NE(fed.values[300 * kMel], 0.0f);
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].NumDims(), 1);
    ASSERT_EQ(outputs[0].ElementCount(), 3);
    EXPECT_EQ(outputs[0].FloatData()[2], 0.75f);
  }
}

// A dense layer whose weights and biases lie on a 1/128 grid (the runtime
// keeps 7 decimals of each float weight, which leaves these exact).
kivo_test::DenseNetwork GridNetwork(int in, int out, uint32_t seed) {
  // The generated network supplies the structure, and its numbers are then replaced. The
  // serialised weights are rebuilt afterwards, weights before biases, so that they hold the same
  // values as the layer. One step of 1/128 is 0.0078125, exactly seven decimals.
  kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({in, out}, seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-2, 2);
  kivo_test::DenseLayer& l = net.layers[0];
  for (float& w : l.w) w = static_cast<float>(step(rng)) / 128.0f;
  for (float& b : l.b) b = static_cast<float>(step(rng)) / 128.0f;
  net.weights.clear();
  kivo_test::AppendFloats(&net.weights, l.w);
  kivo_test::AppendFloats(&net.weights, l.b);
  return net;
}

// Uses the network carried by the pack instead of a scripted decoder, so reading the pack, the
// features and the inference are checked together. The 30000 samples are fewer than data_len,
// which brings in the zero-padding as well.
TEST(SentenceScoreModelTest, TestNetworkAgainstTheNaiveScore) {
  // One dense layer from the 601 x 80 normalised features to 4 scores.
  const kivo_test::DenseNetwork net = GridNetwork(601 * kMel, 4, 17);
  // The output name is passed as a parameter because the default, "Tanh_40", is not taken from the
  // network.
  const HeldModelPack pack(kivo_test::ModelXml("SentenceScoreModel", "ferrolin", "score",
                                               Stats(Means(), Stds()) + "<output_node_name>" +
                                                   net.output + "</output_node_name>"),
                           net.description, net.weights);
  SentenceScoreModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  const std::vector<float> x = Noise(30000);
  std::vector<Tensor> outputs;
  ASSERT_EQ(
      model.Forward({Tensor(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data())},
                    &outputs, nullptr),
      0);
  const std::vector<double> expected = net.Reference(Expected(x, 96000, 601));
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 4);
  for (int k = 0; k < 4; ++k) {
    // The tolerance is 1e-5 for scores up to 1 in magnitude and grows with larger ones: an
    // expected 20 allows 2e-4.
    EXPECT_NEAR(outputs[0].FloatData()[k], expected[k],
                1e-5 * std::max(1.0, std::fabs(expected[k])))
        << k;
  }
}

TEST(SentenceScoreModelTest, ErrorAnswers) {
  {
    Scorer s;
    // Init succeeded with the default statistics, so the 620 can only come from the decoder taken
    // away here.
    s.model.SetDecoder(nullptr);
    kivo_test::LogCapture capture;
    std::vector<Tensor> outputs;
    EXPECT_EQ(s.Run(Noise(100), &outputs), 620);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
  }
  {
    Scorer s;
    std::vector<Tensor> outputs;
    kivo_test::LogCapture capture;
    EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), 640);
  }
  {
    Scorer s;
    s.decoder->SetForwardStatus(532);
    // Starts with one tensor in the list, so finding it empty proves that Forward cleared it
    // before the network failed.
    std::vector<Tensor> outputs(1);
    EXPECT_EQ(s.Run(Noise(100), &outputs), 532);
    EXPECT_TRUE(outputs.empty());
  }
  // Each setting is added to valid statistics, because Init compares those first and would
  // otherwise answer 630. The sample rate is the one that only the trial construction of the
  // analysis refuses.
  for (const char* params : {"<frame_shift>0</frame_shift>", "<sample_rate>0</sample_rate>",
                             "<chunk_size>0</chunk_size>", "<data_len>0</data_len>"}) {
    kivo_test::LogCapture capture;
    Scorer s(Stats(Means(), Stds()) + params);
    EXPECT_EQ(s.init, 611) << params;
  }
  EXPECT_TRUE(Engine().HasModelCreator("SentenceScoreModel"));
}

}  // namespace
}  // namespace kivo
