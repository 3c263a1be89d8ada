// TaggingModel ("AedDeepUModel", "TaggingMobileNetModel", "SedModel"): its
// keys, the power spectrogram it feeds, the G x W group means, its -1
// answers and the mended failures, and a generated network through the
// engine's C interface under each of the three names and from a container
// file.
#include "kivo_engine/src/models/music/tagging_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<TaggingModel>;
constexpr int kBins = 257;

// Samples giving `frames` frames at hop 160 (pad type 1), quiet enough
// that the power stays near 1.
std::vector<float> FramesOf(int64_t frames) {
  std::vector<float> x = kivo_test::Tone(900.0, 16000, (frames - 1) * 160);
  for (float& v : x) v *= 0.02f;
  return x;
}

std::vector<float> Power(const std::vector<float>& x) {
  SpectrumProcessor spectrum(512, 160, 512, 1, 1);
  spectrum.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat& m = spectrum.Output();
  std::vector<float> p;
  for (int64_t t = 0; t < m.NumRows(); ++t)
    for (int64_t b = 0; b < m.NumCols(); ++b) p.push_back(m.At(t, b) * m.At(t, b));
  return p;
}

TEST(TaggingModelTest, InitReadsItsKeysAndTheirDefaults) {
  TaggingModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(kivo_test::InitModel(model, "SedModel", ""), 0);
  EXPECT_EQ(model.frame_settings().fft_len, 512);
  EXPECT_EQ(model.frame_settings().window_len, 512);
  EXPECT_EQ(model.frame_settings().frame_shift, 160);
  EXPECT_EQ(model.input_node_name(), "feature");
  EXPECT_EQ(model.output_node_names(), std::vector<std::string>{"probability"});
  EXPECT_TRUE(model.output_dims().empty());
  EXPECT_EQ(model.emb_size(), 0);
  EXPECT_EQ(model.downsample_ratio(), 1);
  ASSERT_EQ(kivo_test::InitModel(model, "SedModel",
                                 "<output_embd_name>e</output_embd_name><output_prob_name>p"
                                 "</output_prob_name><output_dims>3 8</output_dims>"
                                 "<emb_size>5</emb_size><downsample_ratio>4</downsample_ratio>"),
            0);
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"p", "e"}));
  EXPECT_EQ(model.output_dims(), (std::vector<int32_t>{3, 8}));
  EXPECT_EQ(model.emb_size(), 5);
  EXPECT_EQ(model.downsample_ratio(), 4);
}

// The power spectrogram frame after frame as [1, 1, frames, bins], and each
// output's group means of G x W values.
TEST(TaggingModelTest, FeedsPowerAndAveragesGroups) {
  constexpr int64_t kFrames = 23;
  const std::vector<float> x = FramesOf(kFrames);
  struct Case {
    const char* what;
    std::string params;
    int64_t ratio;
    int64_t width;  // of the embedding
  };
  const std::vector<Case> cases = {
      {"ratio 1", "<downsample_ratio>1</downsample_ratio>", 1, 8},
      {"ratio 4, trailing frames dropped", "<downsample_ratio>4</downsample_ratio>", 4, 8},
      {"emb_size 5 keeps 5 values", "<downsample_ratio>3</downsample_ratio><emb_size>5</emb_size>",
       3, 5},
  };
  // The answer lengths need not be whole frames: the remainder is ignored.
  std::vector<float> prob(kFrames * 3 + 2);
  for (size_t i = 0; i < prob.size(); ++i) prob[i] = static_cast<float>(i % 11) * 0.1f;
  std::vector<float> emb(kFrames * 8);
  for (size_t i = 0; i < emb.size(); ++i) emb[i] = std::cos(static_cast<float>(i));
  for (const Case& c : cases) {
    Scripted s("AedDeepUModel",
               "<output_embd_name>emb</output_embd_name><output_dims>3 8</output_dims>" + c.params);
    s.decoder->SetOutput("probability", prob);
    s.decoder->SetOutput("emb", emb);
    std::vector<Tensor> outputs(5);
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.what;
    const auto& fed = s.decoder->calls()[0][0];
    EXPECT_EQ(fed.name, "feature");
    EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 1, kFrames, kBins}));
    EXPECT_EQ(fed.values, Power(x));
    EXPECT_EQ(s.decoder->asked()[0], (std::vector<std::string>{"probability", "emb"}));
    ASSERT_EQ(outputs.size(), 2u) << c.what;
    const int64_t groups = kFrames / c.ratio;
    const std::vector<float> p = kivo_test::TensorValues(outputs[0]);
    const std::vector<float> e = kivo_test::TensorValues(outputs[1]);
    ASSERT_EQ(p.size(), static_cast<size_t>(groups * 3)) << c.what;
    ASSERT_EQ(e.size(), static_cast<size_t>(groups * c.width)) << c.what;
    for (int64_t g = 0; g < groups; ++g) {
      for (int64_t m = 0; m < 3; ++m) {
        double sum = 0.0;
        for (int64_t f = g * c.ratio; f < (g + 1) * c.ratio; ++f) sum += prob[f * 3 + m];
        EXPECT_NEAR(p[g * 3 + m], sum / c.ratio, 1e-6) << c.what;
      }
      for (int64_t m = 0; m < c.width; ++m) {
        double sum = 0.0;
        for (int64_t f = g * c.ratio; f < (g + 1) * c.ratio; ++f) sum += emb[f * 8 + m];
        EXPECT_NEAR(e[g * c.width + m], sum / c.ratio, 1e-6) << c.what;
      }
    }
  }
}

TEST(TaggingModelTest, FailureAnswers) {
  const std::vector<float> x = FramesOf(10);
  {
    // No decoder: -1, no log line, outputs untouched.
    TaggingModel bare;
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(bare.Forward(kivo_test::AudioInput(x), &outputs, nullptr), -1);
    EXPECT_TRUE(log.Bodies().empty());
    EXPECT_EQ(outputs.size(), 2u);
  }
  struct Case {
    const char* what;
    std::string params;
    std::vector<kivo::Tensor> inputs;
    int decoder_status;
    int status;
    size_t outputs_after;
  };
  const std::vector<Case> cases = {
      {"one output", "<output_dims>3</output_dims>", kivo_test::AudioInput(x), 0, 0, 1},
      {"two dims without an embedding name", "<output_dims>3 8</output_dims>",
       kivo_test::AudioInput(x), 0, -1, 0},
      {"no dims", "", kivo_test::AudioInput(x), 0, -1, 0},
      {"network fails", "<output_dims>3</output_dims>", kivo_test::AudioInput(x), 532, 532, 2},
      {"no input", "<output_dims>3</output_dims>", {}, 0, kMusicNoInput, 2},
      {"dim 0", "<output_dims>0</output_dims>", kivo_test::AudioInput(x), 0, kMusicBadRequest, 2},
      {"ratio 0", "<output_dims>3</output_dims><downsample_ratio>0</downsample_ratio>",
       kivo_test::AudioInput(x), 0, kMusicBadRequest, 2},
      {"emb_size above the embedding",
       "<output_dims>3 8</output_dims><output_embd_name>e</output_embd_name><emb_size>9</emb_size>",
       kivo_test::AudioInput(x), 0, kMusicBadRequest, 2},
  };
  for (const Case& c : cases) {
    Scripted s("TaggingMobileNetModel", c.params);
    s.decoder->SetOutput("probability", std::vector<float>(30, 0.5f));
    s.decoder->SetOutput("e", std::vector<float>(80, 0.5f));
    s.decoder->SetForwardStatus(c.decoder_status);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(c.inputs, &outputs, nullptr), c.status) << c.what;
    EXPECT_EQ(outputs.size(), c.outputs_after) << c.what;
  }
}

// A generated per-frame network over 40 frames, and the test's own group
// means (groups of 4) of its naive forward pass.
struct GroupedNetwork {
  static constexpr int64_t kFrames = 40;
  const std::vector<float> x = FramesOf(kFrames);
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(kFrames, kBins);
  std::vector<double> expected = Means();

  std::vector<double> Means() const {
    const std::vector<float> power = Power(x);
    const std::vector<float> reference = net.Reference(power.data(), kFrames);
    std::vector<double> means(kFrames / 4 * 3, 0.0);
    for (int64_t f = 0; f < kFrames / 4 * 4; ++f)
      for (int64_t m = 0; m < 3; ++m) means[f / 4 * 3 + m] += reference[f * 3 + m] / 4.0;
    return means;
  }
  void ExpectMeans(const float* got, const std::string& what) const {
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(got[i], expected[i], 1e-5 * std::fabs(expected[i]) + 1e-7) << what << " " << i;
    }
  }
};

// Behind each registry name, the engine's answer is the test's own.
TEST(TaggingModelTest, ThreeNamesThroughTheEngineInterface) {
  const GroupedNetwork g;
  const std::vector<float>& x = g.x;
  const kivo_test::FrameClassNetwork& net = g.net;
  const std::vector<double>& expected = g.expected;
  for (const char* name : {"AedDeepUModel", "TaggingMobileNetModel", "SedModel"}) {
    const std::string xml = kivo_test::ModelXml(
        name, "ferrolin", "tagging_model",
        "<input_node_name>data</input_node_name><output_prob_name>prob</output_prob_name>"
        "<output_dims>3</output_dims><downsample_ratio>4</downsample_ratio>");
    const std::string container = kivo_test::BuildModelContainer(xml, net.description, net.weights);
    kivo_test::LogCapture quiet;
    KIVOEngine engine = nullptr;
    KIVOExecutor executor = nullptr;
    ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                         "tagging_model", -1),
              0)
        << name;
    ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "tagging_model"), 0);
    ASSERT_EQ(KIVOExecutorStart(executor), 0);
    ASSERT_EQ(KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0), 0);
    ASSERT_EQ(KIVOExecutorForward(executor), 0) << name;
    int32_t count = 0;
    ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
    ASSERT_EQ(count, 1);
    std::vector<float> got(expected.size());
    ASSERT_EQ(KIVOGetOutput(executor, 0, got.data(), static_cast<int32_t>(got.size())), 0);
    g.ExpectMeans(got.data(), name);
    KIVOExecutorFree(executor);
    KIVOEngineFree(engine);
  }
}

// From a container file (its model_param holds nothing of these settings):
// the constructor's settings frame and group the answer as Init's would,
// and the embedding size of the file road is 128. A missing file leaves
// no decoder: -1.
TEST(TaggingModelTest, FromAContainerFile) {
  const GroupedNetwork g;
  const std::string path = kivo_test::ScratchFile("tagging.model");
  std::ofstream(path, std::ios::binary) << kivo_test::BuildModelContainer(
      kivo_test::ModelXml("SedModel", "ferrolin", "tagging_model"), g.net.description,
      g.net.weights);
  kivo_test::LogCapture quiet;
  const auto make = [](const std::string& at) {
    return std::make_unique<TaggingModel>(512, 160, 512, 1, 1, at, "data",
                                          std::vector<std::string>{"prob"},
                                          std::vector<int32_t>{3}, 4);
  };
  const auto model = make(path);
  EXPECT_EQ(model->emb_size(), 128);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model->Forward(kivo_test::AudioInput(g.x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(g.expected.size()));
  g.ExpectMeans(outputs[0].FloatData(), "from file");

  const auto missing = make(path + ".missing");
  EXPECT_EQ(missing->emb_size(), 0);
  EXPECT_EQ(missing->Forward(kivo_test::AudioInput(g.x), &outputs, nullptr),
            TaggingModel::kTaggingFailed);
}

}  // namespace
}  // namespace kivo
