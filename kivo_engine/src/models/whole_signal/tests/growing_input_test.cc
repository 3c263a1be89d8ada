// The whole-signal models whose network input grows with the recording
// ("VadOfflineModel", "SpeakerEmbeddingModel", the speech-tagging class):
// one container, sealed for one length, runs recordings of other lengths
// through the inference runtime, each answer sized for its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo_engine/src/models/whole_signal/speaker_embedding_model.h"
#include "kivo_engine/src/models/whole_signal/speech_tagging_model.h"
#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/vad_offline_model.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Zero weights: every answer is its layer's bias.
std::string Zeros(size_t count) { return std::string(count * sizeof(float), '\0'); }
std::string Floats(size_t count, float value) {
  std::string bytes;
  kivo_test::AppendFloats(&bytes, std::vector<float>(count, value));
  return bytes;
}

// "data" of the given (n h w c), a convolution of kh x kw over it to `out`
// channels answering `bias`, then, with `pooled`, the mean over h and w.
kivo_test::DenseNetwork LengthFreeNetwork(const std::string& shape, int in, int out, int kh,
                                          int kw, float bias, bool pooled) {
  kivo_test::DenseNetwork net;
  net.description = std::string("1 ") + (pooled ? "2" : "1") + " 0\ndata " + shape +
                    " 4 0\nConvolution conv " + std::to_string(out) + " " + std::to_string(kh) +
                    " " + std::to_string(kw) + " 1 1 0 0 1 0 4 0 4 0 4 0 data conv\n";
  if (pooled) net.description += "OnnxOp1 pool ReduceMean conv pool 4 0 2 2 3 1\n";
  net.weights = Zeros(static_cast<size_t>(out) * kh * kw * in) +
                Floats(static_cast<size_t>(out), bias);
  net.output = pooled ? "pool" : "conv";
  return net;
}

std::vector<float> Speechlike(double seconds) {
  return kivo_test::RandomFloats(static_cast<size_t>(seconds * 16000), 7, 0.3f);
}

struct Family {
  const char* name;
  std::string xml;
  kivo_test::DenseNetwork net;
  // The output sizes a recording of n samples must get.
  std::vector<size_t> (*sizes)(int64_t n);
};

TEST(GrowingInputModelsTest, OneContainerRunsRecordingsOfAnyLength) {
  const Family families[] = {
      // 1 x 128 bands x F frames, F = n / 160 + 1: one probability a frame,
      // all speech, every sample kept.
      {"VadOfflineModel",
       kivo_test::ModelXml("VadOfflineModel", "ferrolin", "vad_offline_model",
                           "<input_node_name>data</input_node_name>"
                           "<output_node_name>conv</output_node_name>"),
       LengthFreeNetwork("1 128 231 1", 1, 1, 128, 1, 10.0f, false),
       [](int64_t n) {
         // The first three frames stay silence under the moving majority.
         return std::vector<size_t>{static_cast<size_t>(n - 3 * 160)};
       }},
      // 1 x F x 80, F = (n - 512) / 160 + 1 (no padding, window_len the
      // transform): a 16-value embedding and the features.
      {"SpeakerEmbeddingModel",
       kivo_test::ModelXml("SpeakerEmbeddingModel", "ferrolin", "speaker_embedding_model",
                           "<fft_len>400</fft_len><window_len>512</window_len>"
                           "<input_node_name>data</input_node_name>"
                           "<output_node_name>pool</output_node_name>"),
       LengthFreeNetwork("1 1 227 80", 80, 16, 1, 1, 0.5f, true),
       [](int64_t n) {
         return std::vector<size_t>{16, static_cast<size_t>((n - 512) / 160 + 1) * 80};
       }},
      // 1 x 80 bands x F, F = (n - 400) / 160 + 1: the embedding at unit
      // length and the features.
      {"SpeechTaggingAsr073Model",
       kivo_test::ModelXml("SpeechTaggingAsr073Model", "ferrolin", "speech_tagging_model",
                           "<fft_len>400</fft_len><input_node_name>data</input_node_name>"
                           "<output_node_name>pool</output_node_name>"),
       LengthFreeNetwork("1 80 228 1", 1, 16, 80, 1, 0.5f, true),
       [](int64_t n) {
         return std::vector<size_t>{16, static_cast<size_t>((n - 400) / 160 + 1) * 80};
       }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    const kivo_test::HeldModelPack pack(family.xml, family.net.description, family.net.weights);
    std::unique_ptr<BasicModel> model;
    if (std::string(family.name) == "VadOfflineModel") {
      model = std::make_unique<VadOfflineModel>();
    } else if (std::string(family.name) == "SpeakerEmbeddingModel") {
      model = std::make_unique<SpeakerEmbeddingModel>();
    } else {
      model = std::make_unique<SpeechTaggingModel>();
    }
    kivo_test::LogCapture quiet;
    ASSERT_EQ(model->Init(pack.model()), 0);
    for (double seconds : {2.3, 1.0, 4.0, 2.3}) {
      SCOPED_TRACE(seconds);
      const std::vector<float> x = Speechlike(seconds);
      std::vector<Tensor> outputs;
      ASSERT_EQ(model->Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
      const std::vector<size_t> want = family.sizes(static_cast<int64_t>(x.size()));
      ASSERT_GE(outputs.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(outputs[i].ElementCount()), want[i]) << "output " << i;
      }
    }
  }
}

// "data" of the given (n h w c) and one InnerProduct of `out` values over
// all of it answering `bias`: a network of one input length only.
kivo_test::DenseNetwork FixedLengthNetwork(const std::string& shape, int64_t values, int out,
                                           float bias) {
  kivo_test::DenseNetwork net;
  net.description = "1 1 0\ndata " + shape + " 4 0\nInnerProduct fc " + std::to_string(out) +
                    " 1 0 4 0 4 0 4 0 data fc\n";
  net.weights = Zeros(static_cast<size_t>(values) * out) + Floats(static_cast<size_t>(out), bias);
  net.output = "fc";
  return net;
}

// The network cannot take another length: the frames run in chunks of the
// network's own, the last completed with zeros; the frame-wise answer is
// cut to the input's frames, the embeddings pooled.
TEST(GrowingInputModelsTest, FixedLengthNetworkRunsInChunks) {
  const Family families[] = {
      {"VadOfflineModel",
       kivo_test::ModelXml("VadOfflineModel", "ferrolin", "vad_offline_model",
                           "<input_node_name>data</input_node_name>"
                           "<output_node_name>fc</output_node_name>"),
       FixedLengthNetwork("1 128 20 1", 128 * 20, 20, 10.0f),
       [](int64_t n) { return std::vector<size_t>{static_cast<size_t>(n - 3 * 160)}; }},
      {"SpeakerEmbeddingModel",
       kivo_test::ModelXml("SpeakerEmbeddingModel", "ferrolin", "speaker_embedding_model",
                           "<fft_len>400</fft_len><window_len>512</window_len>"
                           "<input_node_name>data</input_node_name>"
                           "<output_node_name>fc</output_node_name>"),
       FixedLengthNetwork("1 1 30 80", 30 * 80, 16, 0.5f),
       [](int64_t n) {
         return std::vector<size_t>{16, static_cast<size_t>((n - 512) / 160 + 1) * 80};
       }},
      {"SpeechTaggingAsr073Model",
       kivo_test::ModelXml("SpeechTaggingAsr073Model", "ferrolin", "speech_tagging_model",
                           "<fft_len>400</fft_len><input_node_name>data</input_node_name>"
                           "<output_node_name>fc</output_node_name>"),
       FixedLengthNetwork("1 80 30 1", 80 * 30, 16, 0.5f),
       [](int64_t n) {
         return std::vector<size_t>{16, static_cast<size_t>((n - 400) / 160 + 1) * 80};
       }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    const kivo_test::HeldModelPack pack(family.xml, family.net.description, family.net.weights);
    std::unique_ptr<BasicModel> model;
    if (std::string(family.name) == "VadOfflineModel") {
      model = std::make_unique<VadOfflineModel>();
    } else if (std::string(family.name) == "SpeakerEmbeddingModel") {
      model = std::make_unique<SpeakerEmbeddingModel>();
    } else {
      model = std::make_unique<SpeechTaggingModel>();
    }
    ASSERT_EQ(model->Init(pack.model()), 0);
    // Under a chunk, a chunk and a bit, several chunks.
    for (double seconds : {0.1, 0.33, 1.3}) {
      SCOPED_TRACE(seconds);
      const std::vector<float> x = Speechlike(seconds);
      std::vector<Tensor> outputs;
      // The refused reshape is handled, so neither the runtime (whose lines
      // go to standard output here) nor the engine says an error.
      kivo_test::LogCapture log;
      ::testing::internal::CaptureStdout();
      const int status = model->Forward(kivo_test::FloatInput(x), &outputs, nullptr);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      const std::vector<std::string> errors = log.ErrorBodies();
      ASSERT_EQ(status, 0) << (errors.empty() ? "" : errors[0]);
      EXPECT_TRUE(errors.empty()) << errors[0];
      const std::vector<size_t> want = family.sizes(static_cast<int64_t>(x.size()));
      ASSERT_GE(outputs.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(outputs[i].ElementCount()), want[i]) << "output " << i;
      }
      if (std::string(family.name) == "VadOfflineModel") continue;
      // Every chunk answers the bias: the pooled embedding is the bias
      // vector (at unit length for the tagger), padding or not.
      const float want_value = std::string(family.name) == "SpeakerEmbeddingModel" ? 0.5f : 0.25f;
      const float* e = outputs[0].FloatData();
      for (int64_t k = 0; k < outputs[0].ElementCount(); ++k) EXPECT_NEAR(e[k], want_value, 1e-5);
    }
  }
}

}  // namespace
}  // namespace kivo
