// The music models whose network input grows with the piece: "MusiCNNModel"
// (all chunks in one batch), "DeepChorusModel" (the window count),
// "ThumbnailModelTf" (the three-second units), the tagging class
// ("SedModel", the whole spectrogram): one container, sealed for one
// length, runs pieces of other lengths through the inference runtime, each
// answer sized for its input. Absent from the trimmed build.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/deep_chorus_model.h"
#include "kivo_engine/src/models/music/musicnn_model.h"
#include "kivo_engine/src/models/music/tagging_model.h"
#include "kivo_engine/src/models/tf/thumbnail_model_tf.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

std::string Floats(size_t count, float value) {
  std::string bytes;
  kivo_test::AppendFloats(&bytes, std::vector<float>(count, value));
  return bytes;
}

// A convolution "conv" of kh x kw over `bottom` (in channels) to `out`
// channels of zero weights answering `bias`, then, with `pooled`, the mean
// "pool" over h and w.
std::string ConvLines(const std::string& bottom, int out, int kh, int kw, bool pooled) {
  std::string lines = "Convolution conv " + std::to_string(out) + " " + std::to_string(kh) + " " +
                      std::to_string(kw) + " 1 1 0 0 1 0 4 0 4 0 4 0 " + bottom + " conv\n";
  if (pooled) lines += "OnnxOp1 pool ReduceMean conv pool 4 0 2 2 3 1\n";
  return lines;
}
std::string ConvWeights(int in, int out, int kh, int kw, float bias) {
  return Floats(static_cast<size_t>(out) * kh * kw * in, 0.0f) +
         Floats(static_cast<size_t>(out), bias);
}

std::vector<Tensor> Audio(const std::vector<float>& x) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data());
  return inputs;
}

struct Family {
  const char* name;
  std::function<std::unique_ptr<BasicModel>()> make;
  std::string params;
  std::string description;
  std::string weights;
  int rate;
  std::vector<double> seconds;
  // The output sizes a piece of n samples must get.
  std::function<std::vector<size_t>(int64_t n)> sizes;
};

TEST(GrowingInputMusicModelsTest, OneContainerRunsPiecesOfAnyLength) {
  const std::string small_frames =
      "<sample_rate>8000</sample_rate><fft_len>256</fft_len><frame_shift>128</frame_shift>";
  const Family families[] = {
      // chunks x 20 frames x 16 bands, chunks = (n / 128 + 1) / 20: four
      // values a chunk, averaged.
      {"MusiCNNModel", [] { return std::make_unique<MusiCNNModel>(); },
       small_frames + "<mel_dim>16</mel_dim><chunk_size>20</chunk_size>"
                      "<input_node_name>data</input_node_name>"
                      "<output_node_name>conv</output_node_name>",
       "1 1 0\ndata 3 20 16 1 4 0\n" + ConvLines("data", 4, 20, 16, false),
       ConvWeights(1, 4, 20, 16, 0.25f), 8000, {1.0, 2.3, 4.0, 2.3},
       [](int64_t) { return std::vector<size_t>{4}; }},
      // windows x 10 pooled rows x 8 bands in one batch: two values a window.
      {"DeepChorusModel", [] { return std::make_unique<DeepChorusModel>(); },
       small_frames + "<mel_dim>8</mel_dim><context_window>60</context_window>"
                      "<input_node_name>data</input_node_name>"
                      "<output_node_prob_name>conv</output_node_prob_name>",
       "1 1 0\ndata 6 10 8 1 4 0\n" + ConvLines("data", 2, 10, 8, false),
       ConvWeights(1, 2, 10, 8, 0.5f), 8000, {2.3, 1.0, 4.0, 2.3},
       [](int64_t) { return std::vector<size_t>{1}; }},
      // units x F x 8 bands (units = seconds / 3, F = frames / units), the
      // unit positions and their count: one score a unit, one start.
      {"ThumbnailModelTf", [] { return std::make_unique<ThumbnailModelTf>(); },
       small_frames + "<mel_dim>8</mel_dim><position_dim>4</position_dim>"
                      "<input_node_name>mel</input_node_name><input_pos_name>pos</input_pos_name>"
                      "<input_node_wav_name>wav</input_node_wav_name>"
                      "<output_node_name>pool</output_node_name>",
       "3 2 0\nmel 2 187 8 1 4 0\npos 1 2 4 1 4 0\nwav 1 1 1 1 4 0\n" +
           ConvLines("mel", 1, 1, 8, true),
       ConvWeights(1, 1, 1, 8, 1.0f), 8000, {6.5, 3.5, 12.0, 6.5},
       [](int64_t) { return std::vector<size_t>{1}; }},
      // 1 x 1 x F x 257 bins, F = n / 160 + 1: three probabilities a frame.
      {"SedModel", [] { return std::make_unique<TaggingModel>(); },
       "<input_node_name>data</input_node_name><output_prob_name>conv</output_prob_name>"
       "<output_dims>3</output_dims>",
       "1 1 0\ndata 1 1 231 257 4 0\n" + ConvLines("data", 3, 1, 1, false),
       ConvWeights(257, 3, 1, 1, 0.5f), 16000, {2.3, 1.0, 4.0, 2.3},
       [](int64_t n) { return std::vector<size_t>{static_cast<size_t>(n / 160 + 1) * 3}; }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    const kivo_test::HeldModelPack pack(
        kivo_test::ModelXml(family.name, "ferrolin", "music_model", family.params),
        family.description, family.weights);
    const std::unique_ptr<BasicModel> model = family.make();
    kivo_test::LogCapture quiet;
    ASSERT_EQ(model->Init(pack.model()), 0);
    for (double seconds : family.seconds) {
      SCOPED_TRACE(seconds);
      const std::vector<float> x = kivo_test::RandomFloats(
          static_cast<size_t>(seconds * family.rate), 11, 0.3f);
      std::vector<Tensor> outputs;
      ASSERT_EQ(model->Forward(Audio(x), &outputs, nullptr), 0);
      const std::vector<size_t> want = family.sizes(static_cast<int64_t>(x.size()));
      ASSERT_GE(outputs.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(outputs[i].ElementCount()), want[i]) << "output " << i;
      }
    }
  }
}

// One InnerProduct "fc" of `out` values over all of "data" answering
// `bias`: a network of one input length only.
std::string DenseLines(const std::string& shape, int out) {
  return "1 1 0\ndata " + shape + " 4 0\nInnerProduct fc " + std::to_string(out) +
         " 1 0 4 0 4 0 4 0 data fc\n";
}
std::string DenseWeights(int64_t values, int out, float bias) {
  return Floats(static_cast<size_t>(values) * out, 0.0f) + Floats(static_cast<size_t>(out), bias);
}

// A network that cannot take another length runs the input in chunks of its
// own, the last completed with zeros; the chunks' window- or frame-wise
// answers join, cut to the input's steps.
TEST(GrowingInputMusicModelsTest, FixedLengthNetworkRunsInChunks) {
  const std::string small_frames =
      "<sample_rate>8000</sample_rate><fft_len>256</fft_len><frame_shift>128</frame_shift>";
  const Family families[] = {
      // 3 chunks of 20 frames x 16 bands: four values a chunk, averaged.
      {"MusiCNNModel", [] { return std::make_unique<MusiCNNModel>(); },
       small_frames + "<mel_dim>16</mel_dim><chunk_size>20</chunk_size>"
                      "<input_node_name>data</input_node_name>"
                      "<output_node_name>fc</output_node_name>",
       DenseLines("3 20 16 1", 4), DenseWeights(20 * 16, 4, 0.25f), 8000, {0.2, 1.0, 4.0},
       [](int64_t) { return std::vector<size_t>{4}; }},
      // 6 windows of 10 pooled rows x 8 bands: two values a window.
      {"DeepChorusModel", [] { return std::make_unique<DeepChorusModel>(); },
       small_frames + "<mel_dim>8</mel_dim><context_window>60</context_window>"
                      "<input_node_name>data</input_node_name>"
                      "<output_node_prob_name>fc</output_node_prob_name>",
       DenseLines("6 10 8 1", 2), DenseWeights(10 * 8, 2, 0.5f), 8000,
       {1.0, 2.3, 4.0}, [](int64_t) { return std::vector<size_t>{1}; }},
      // 20 frames x 257 bins: three probabilities a frame.
      {"SedModel", [] { return std::make_unique<TaggingModel>(); },
       "<input_node_name>data</input_node_name><output_prob_name>fc</output_prob_name>"
       "<output_dims>3</output_dims>",
       DenseLines("1 1 20 257", 20 * 3), DenseWeights(20 * 257, 20 * 3, 0.5f), 16000,
       {0.1, 0.2, 0.7}, [](int64_t n) { return std::vector<size_t>{static_cast<size_t>(n / 160 + 1) * 3}; }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    const kivo_test::HeldModelPack pack(
        kivo_test::ModelXml(family.name, "ferrolin", "music_model", family.params),
        family.description, family.weights);
    const std::unique_ptr<BasicModel> model = family.make();
    {
      kivo_test::LogCapture quiet;
      ASSERT_EQ(model->Init(pack.model()), 0);
    }
    for (double seconds : family.seconds) {
      SCOPED_TRACE(seconds);
      const std::vector<float> x = kivo_test::RandomFloats(
          static_cast<size_t>(seconds * family.rate), 11, 0.3f);
      std::vector<Tensor> outputs;
      kivo_test::LogCapture log;
      const int status = model->Forward(Audio(x), &outputs, nullptr);
      const std::vector<std::string> errors = log.ErrorBodies();
      ASSERT_EQ(status, 0) << (errors.empty() ? "" : errors[0]);
      EXPECT_TRUE(errors.empty()) << errors[0];
      const std::vector<size_t> want = family.sizes(static_cast<int64_t>(x.size()));
      ASSERT_GE(outputs.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(outputs[i].ElementCount()), want[i]) << "output " << i;
      }
      if (std::string(family.name) == "MusiCNNModel") {
        // Every chunk answers the bias, so their mean is the bias.
        for (int64_t k = 0; k < outputs[0].ElementCount(); ++k) {
          EXPECT_NEAR(outputs[0].FloatData()[k], 0.25f, 1e-6);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivo
