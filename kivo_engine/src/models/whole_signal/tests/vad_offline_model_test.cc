// "VadOfflineModel": the feature layout it feeds the network, the mask
// steps (threshold, moving-sum majority, gap filling) on scripted
// probabilities, the two output forms chosen by "trim_speech", the -200
// first boundary kept as designed, its refusals, and espeak-ng speech
// through the engine's C interface with a network that thresholds frame
// energy, against the test's own energy detector, and the model made from
// a container file.
#include "kivo_engine/src/models/whole_signal/vad_offline_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

using kivo_test::FunctionDecoder;

std::string VadXml(const std::string& params = "", const std::string& decoder = "none") {
  return kivo_test::ModelXml("VadOfflineModel", decoder, "vad_offline_model", params);
}

std::unique_ptr<BaseContext> Context(const std::string& json) {
  auto context = std::make_unique<BaseContext>();
  context->SetParams(JsonParse(json));
  return context;
}

std::vector<float> Frames(int n, const std::vector<int>& speech) {
  std::vector<float> p(static_cast<size_t>(n), 0.1f);
  for (int i : speech) p[static_cast<size_t>(i)] = 0.9f;
  return p;
}

std::vector<int> Ones(const std::vector<float>& mask) {
  std::vector<int> at;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0.0f) at.push_back(static_cast<int>(i));
  }
  return at;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

TEST(VadOfflineModelTest, PostProcessSteps) {
  VadOfflineModel model;
  const struct {
    const char* json;
    std::vector<float> p;
    std::vector<int> mask;
  } cases[] = {
      // Eight speech frames smooth to frames 4..10 (no gap filling).
      {R"({"vad_max_silence_length": 0})", Frames(30, Range(0, 7)), Range(4, 10)},
      // An isolated frame does not reach the majority.
      {"{}", Frames(30, {12}), {}},
      // Gap filling: the L frames after a run and the L - 1 before it.
      {"{}", Frames(30, Range(0, 7)), Range(3, 13)},
      {R"({"vad_moving_average_width": 1, "vad_max_silence_length": 0})",
       Frames(12, {3, 4}),
       {3, 4}},
      // A gap of 2L - 1 = 5 frames closes, one of 6 does not.
      {R"({"vad_moving_average_width": 1})", Frames(30, {10, 16}), Range(8, 19)},
      {R"({"vad_moving_average_width": 1})",
       Frames(30, {10, 17}),
       {8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20}},
      // A probability equal to the threshold is speech; a string threshold is 0.5.
      {R"({"threshold": 0.9, "vad_moving_average_width": 1, "vad_max_silence_length": 0})",
       Frames(6, {2}),
       {2}},
      {R"({"threshold": "high", "vad_moving_average_width": 1, "vad_max_silence_length": 0})",
       Frames(6, {2}),
       {2}},
      // Widths below 1 count as 1, negative gap lengths as 0.
      {R"({"vad_moving_average_width": -4, "vad_max_silence_length": -2})", Frames(6, {1}), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto context = Context(c.json);
    std::vector<float> mask;
    model.PostProcess(c.p, &mask, context.get());
    EXPECT_EQ(Ones(mask), c.mask);
  }
  // Without a context: threshold 0.5, width 8, gap 3.
  std::vector<float> mask;
  model.PostProcess(Frames(30, Range(0, 7)), &mask, nullptr);
  EXPECT_EQ(Ones(mask), Range(3, 13));
}

// The scripted network answers the given probabilities for 16000 samples
// (101 centred frames).
struct Scripted {
  VadOfflineModel model;
  std::shared_ptr<FunctionDecoder> decoder;
  explicit Scripted(std::vector<float> p) {
    EXPECT_EQ(kivo_test::InitFromXml(model, VadXml()), 0);
    decoder = std::make_shared<FunctionDecoder>([p](int, const std::vector<float>&) { return p; });
    model.SetDecoder(decoder);
  }
  std::vector<float> Run(const std::vector<float>& x, const std::string& json, int* status) {
    auto context = Context(json);
    std::vector<Tensor> outputs;
    *status = model.Forward(kivo_test::FloatInput(x), &outputs, context.get());
    return outputs.empty() ? std::vector<float>{-1.0f} : kivo_test::Values(outputs[0]);
  }
};

std::vector<float> Counting(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i) / static_cast<float>(n);
  return x;
}

TEST(VadOfflineModelTest, FeedsBandMajorLogMel) {
  Scripted s(std::vector<float>(101, 0.0f));
  int status = -1;
  const std::vector<float> x = Counting(16000);
  s.Run(x, "{}", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(s.decoder->shapes.size(), 1u);
  EXPECT_EQ(s.decoder->shapes[0], (std::vector<int64_t>{1, 128, 101}));
  EXPECT_EQ(s.decoder->names_fed[0], "feat");
  MelFeature mel(400, 160, 400, 1, 1, 128, -1.0f, 1.0f, 1.0f, 0.000001f, 40.0f, 8000.0f, 16000,
                 true, 0, false, true, false, true);
  mel.Process(x.data(), static_cast<int>(x.size()));
  // The values fed: frame t of band m at m x T + t.
  VadOfflineModel echo;
  ASSERT_EQ(kivo_test::InitFromXml(echo, VadXml()), 0);
  std::vector<float> fed;
  echo.SetDecoder(std::make_shared<FunctionDecoder>([&fed](int, const std::vector<float>& in) {
    fed = in;
    return std::vector<float>(101, 0.0f);
  }));
  std::vector<Tensor> outputs;
  ASSERT_EQ(echo.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
  ASSERT_EQ(fed.size(), 128u * 101u);
  for (int t = 0; t < 101; t += 10) {
    for (int m = 0; m < 128; m += 7) {
      EXPECT_EQ(fed[static_cast<size_t>(m) * 101 + t], mel.Output().At(t, m)) << t << " " << m;
    }
  }
}

// The bank mode's key is "bank_mode"; "mel_bank_mode" is not read.
TEST(VadOfflineModelTest, BankModeKey) {
  const std::vector<float> x = Counting(16000);
  auto fed_with = [&x](const std::string& params) {
    VadOfflineModel model;
    EXPECT_EQ(kivo_test::InitFromXml(model, VadXml(params)), 0);
    std::vector<float> fed;
    model.SetDecoder(std::make_shared<FunctionDecoder>([&fed](int, const std::vector<float>& in) {
      fed = in;
      return std::vector<float>(101, 0.0f);
    }));
    std::vector<Tensor> outputs;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
    return fed;
  };
  const std::vector<float> plain = fed_with("");
  ASSERT_EQ(plain.size(), 128u * 101u);
  EXPECT_EQ(fed_with("<mel_bank_mode>1</mel_bank_mode>"), plain);
  EXPECT_NE(fed_with("<bank_mode>1</bank_mode>"), plain);
}

TEST(VadOfflineModelTest, OutputFormsAndBoundaries) {
  const std::vector<float> x = Counting(16000);
  // Width 1 and no gap filling: the final mask is the thresholded one.
  const std::string plain = R"("vad_moving_average_width": 1, "vad_max_silence_length": 0)";
  {
    Scripted s(Frames(101, Range(10, 19)));
    int status = -1;
    EXPECT_EQ(s.Run(x, R"({"trim_speech": false, )" + plain + "}", &status),
              (std::vector<float>{1400.0f, 3000.0f}));
    EXPECT_EQ(status, 0);
    const std::vector<float> speech = s.Run(x, "{" + plain + "}", &status);
    EXPECT_EQ(speech, std::vector<float>(x.begin() + 1600, x.begin() + 3200));
  }
  {
    // Frame 0 starts at -200, kept as designed; the last frame ends at n
    // + 40 and its samples stop at the input's end.
    Scripted s(Frames(101, {0, 1, 100}));
    int status = -1;
    EXPECT_EQ(s.Run(x, R"({"trim_speech": 0, )" + plain + "}", &status),
              (std::vector<float>{-200.0f, 120.0f, 15800.0f, 15960.0f}));
    const std::vector<float> speech = s.Run(x, R"({"trim_speech": true, )" + plain + "}", &status);
    std::vector<float> expected(x.begin(), x.begin() + 320);
    EXPECT_EQ(speech, expected);
  }
  // Which values of "trim_speech" give boundaries.
  const struct {
    const char* value;
    bool boundaries;
  } forms[] = {{"true", false}, {"null", false}, {"false", true}, {"0", true}, {"\"no\"", true}};
  Scripted s(Frames(101, Range(10, 19)));
  for (const auto& f : forms) {
    SCOPED_TRACE(f.value);
    int status = -1;
    const std::vector<float> y =
        s.Run(x, std::string("{\"trim_speech\": ") + f.value + ", " + plain + "}", &status);
    EXPECT_EQ(y.size(), f.boundaries ? 2u : 1600u);
  }
  // No speech: empty answers of both forms.
  Scripted quiet(std::vector<float>(101, 0.0f));
  int status = -1;
  EXPECT_TRUE(quiet.Run(x, R"({"trim_speech": false})", &status).empty());
  EXPECT_TRUE(quiet.Run(x, "{}", &status).empty());
}

TEST(VadOfflineModelTest, FailuresAndRefusals) {
  const std::vector<float> x = Counting(16000);
  {
    Scripted s(std::vector<float>(100, 1.0f));  // one probability short
    int status = -1;
    kivo_test::LogCapture log;
    EXPECT_EQ(s.Run(x, "{}", &status), std::vector<float>{-1.0f});
    EXPECT_EQ(status, kDecoderForwardFailed);
    EXPECT_EQ(log.Take().size(), 1u);
  }
  {
    Scripted s(std::vector<float>(101, 1.0f));
    s.decoder->status = kDecoderForwardFailed;
    int status = -1;
    EXPECT_EQ(s.Run(x, "{}", &status), std::vector<float>{-1.0f});
    EXPECT_EQ(status, kDecoderForwardFailed);
  }
  VadOfflineModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, VadXml()), 0);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kWholeSignalNoDecoder);
    const auto records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body, "Null predict handle.\n");
  }
  model.SetDecoder(std::make_shared<FunctionDecoder>());
  EXPECT_EQ(model.Forward({}, &outputs, nullptr), kWholeSignalNoInput);
  EXPECT_TRUE(outputs.empty());
  for (const char* params :
       {"<input_dims>1</input_dims>", "<frame_shift>0</frame_shift>", "<fft_len>401</fft_len>",
        "<mel_dim>0</mel_dim>", "<fft_len>4194304</fft_len>",
        // 256 values a frame from a buffer of 128 bands a frame.
        "<input_dims>1 256</input_dims>"}) {
    SCOPED_TRACE(params);
    VadOfflineModel refused;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitFromXml(refused, VadXml(params)), kWholeSignalBadSettings);
  }
}

// The from-file constructor's settings stand for model_param: on a random
// network its answer (and what it feeds) is the one of the model Init makes
// from the same container. A missing file, or settings Init refuses, leave
// it answering 620.
TEST(VadOfflineModelTest, FromAContainerFile) {
  const std::string params =
      "<mel_dim>8</mel_dim><input_dims>1 8</input_dims><input_node_name>data</input_node_name>"
      "<output_node_name>fc1</output_node_name>";
  const std::vector<float> x = Counting(3200);
  VadOfflineModel probe;
  const int64_t fed = kivo_test::FedValues(probe, VadXml(params), x);
  ASSERT_EQ(fed % 8, 0);
  kivo_test::DenseNetwork net =
      kivo_test::MakeDenseNetwork({static_cast<int>(fed), static_cast<int>(fed / 8)});
  // Probabilities about 0.5, so that the mask holds speech and silence.
  for (float& b : net.layers[0].b) b += 0.5f;
  net.weights.clear();
  kivo_test::AppendFloats(&net.weights, net.layers[0].w);
  kivo_test::AppendFloats(&net.weights, net.layers[0].b);
  const std::string xml = VadXml(params, "ferrolin");
  // The file's own model_param differs in the settings the constructor
  // takes, so a constructor that read them instead of its arguments fails.
  const std::string sealed = VadXml(
      "<mel_dim>12</mel_dim><input_dims>1 12</input_dims><fft_len>512</fft_len>"
      "<frame_shift>128</frame_shift><fmin>100</fmin><input_node_name>sealed_in"
      "</input_node_name><output_node_name>sealed_out</output_node_name>",
      "ferrolin");
  const std::string path = kivo_test::WriteContainerFile("vad_offline.model", sealed, net);
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  VadOfflineModel by_init;
  ASSERT_EQ(by_init.Init(pack.model()), 0);
  const auto make = [](const std::string& at, std::vector<int> dims) {
    return std::make_unique<VadOfflineModel>(at, 400, 160, 0, 1, 1, 16000, 8, std::move(dims),
                                             "data", "fc1", -1.0f, 1.0f, 1.0f,
                                             double{0.000001f}, 40.0f, 8000.0f, true, 0, false);
  };
  kivo_test::ExpectSameAnswers(*make(path, {1, 8}), by_init, x);
  kivo_test::LogCapture log;
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path + ".missing", {1, 8}), x),
            kWholeSignalNoDecoder);
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path, {1}), x), kWholeSignalNoDecoder)
      << "input_dims of one value";
  log.Take();

  // A network description sealed without its weights: the constructor says
  // so in one line, and the model answers that it has no network.
  const std::string no_weights = kivo_test::ScratchFile("vad_offline_no_weights.model");
  std::ofstream(no_weights, std::ios::binary) << kivo_test::SealModelContainer(
      kivo_test::BuildModelPack({{"model", {{"xml", xml}, {"config", net.description}}}}));
  kivo_test::LogCapture made;
  const auto model = make(no_weights, {1, 8});
  const std::vector<std::string> errors = made.ErrorBodies();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no weights"), std::string::npos) << errors[0];
  kivo_test::LogCapture quiet;
  EXPECT_EQ(kivo_test::ForwardStatus(*model, x), kWholeSignalNoDecoder);
}

// The Part's smoothing written out, on a frame decision list.
std::vector<float> Smooth(const std::vector<bool>& speech, int w, int l) {
  const int n = static_cast<int>(speech.size());
  std::vector<int> count(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(0, i - w + 1); j <= i; ++j) count[i] += speech[j] ? 1 : 0;
  }
  std::vector<float> smoothed(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) smoothed[i] = count[i] * 2 > w ? 1.0f : 0.0f;
  std::vector<float> mask = smoothed;
  for (int i = l; i < n - l; ++i) {
    bool any = false;
    for (int j = i - l; j < i + l; ++j) any = any || smoothed[j] > 0.0f;
    if (any) mask[i] = 1.0f;
  }
  return mask;
}

TEST(VadOfflineModelTest, EspeakSpeechThroughTheEngineMatchesAnEnergyDetector) {
  std::string why;
  const std::vector<float> x = kivo_test::SpeechAt(16000, &why);
  if (x.empty()) GTEST_SKIP() << why;
  const int mel_dim = 16;
  const std::string params =
      "<mel_dim>16</mel_dim><input_dims>1 16</input_dims><input_node_name>data"
      "</input_node_name><output_node_name>fc1</output_node_name>";
  MelFeature mel(400, 160, 400, 1, 1, mel_dim, -1.0f, 1.0f, 1.0f, 0.000001f, 40.0f, 8000.0f, 16000,
                 true, 0, false, true, false, true);
  mel.Process(x.data(), static_cast<int>(x.size()));
  const int frames = static_cast<int>(mel.Output().NumRows());
  std::vector<double> energy(static_cast<size_t>(frames), 0.0);
  for (int t = 0; t < frames; ++t) {
    for (int m = 0; m < mel_dim; ++m) energy[t] += mel.Output().At(t, m) / mel_dim;
  }
  // The threshold in the middle of the widest gap between frame energies
  // around the median, so rounding cannot move a frame across it.
  std::vector<double> sorted = energy;
  std::sort(sorted.begin(), sorted.end());
  double threshold = 0.0, widest = -1.0;
  for (size_t i = sorted.size() / 4; i + 1 < sorted.size() * 3 / 4; ++i) {
    if (sorted[i + 1] - sorted[i] > widest) {
      widest = sorted[i + 1] - sorted[i];
      threshold = (sorted[i] + sorted[i + 1]) / 2;
    }
  }
  ASSERT_GT(widest, 1e-3);

  // p = mean log-mel - threshold + 0.5: speech (p >= 0.5) where the
  // frame's energy reaches the threshold.
  kivo_test::DenseNetwork net = kivo_test::MakeConstantNetwork(mel_dim * frames, frames, 0.0f);
  kivo_test::DenseLayer& layer = net.layers[0];
  for (int t = 0; t < frames; ++t) {
    for (int m = 0; m < mel_dim; ++m) {
      layer.w[static_cast<size_t>(t) * mel_dim * frames + static_cast<size_t>(m) * frames + t] =
          1.0f / mel_dim;
    }
    layer.b[t] = static_cast<float>(0.5 - threshold);
  }
  net.weights.clear();
  kivo_test::AppendFloats(&net.weights, layer.w);
  kivo_test::AppendFloats(&net.weights, layer.b);

  std::vector<bool> speech(static_cast<size_t>(frames));
  for (int t = 0; t < frames; ++t) speech[t] = energy[t] >= threshold;
  const std::vector<float> mask = Smooth(speech, 8, 3);
  std::vector<float> expected;
  for (int i = 0; i < frames; ++i) {
    if (mask[i] == 0.0f) continue;
    if (i == 0 || mask[i - 1] == 0.0f) expected.push_back(i * 160.0f - 200.0f);
    if (i == frames - 1 || mask[i + 1] == 0.0f) expected.push_back((i + 1) * 160.0f - 200.0f);
  }
  ASSERT_GE(expected.size(), 2u);

  const std::string xml = VadXml(params, "ferrolin");
  std::vector<std::vector<float>> outputs;
  ASSERT_EQ(kivo_test::RunThroughEngine(xml, net, "vad_offline_model", x, &outputs,
                                        R"({"trim_speech": false})"),
            0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0], expected);

  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  VadOfflineModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  auto context = Context(R"({"trim_speech": false})");
  std::vector<Tensor> direct;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &direct, context.get()), 0);
  EXPECT_EQ(outputs[0], kivo_test::Values(direct[0]));
}

}  // namespace
}  // namespace kivo
