// "MusicSimilarityModel": its keys, the settings it refuses, the segments
// it cuts (whole ones only, a short clip zero-filled), the bin-major power
// layout against a naive DFT, the filler rows left out of the mean, the
// answers to a bad network output, and a generated network over the
// default [32, 257, 626] batches against its double-precision reference.
#include "kivo_engine/src/models/music/music_similarity_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/naive_stft.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

constexpr int kRate = 16000;
constexpr int kBins = 257;
constexpr int kFrames = 626;  // 160000 / 256 + 1

std::string XmlWith(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("MusicSimilarityModel", decoder, "music_similarity_model", params);
}

int InitWith(MusicSimilarityModel& model, const std::string& xml) {
  const std::string bytes = kivo_test::BuildModelPack({{"model", {{"xml", xml}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

std::vector<Tensor> Audio(const std::vector<float>& samples) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  return inputs;
}

std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

// A tone whose pitch rises over the clip, so that segments differ.
std::vector<float> Sweep(size_t n) {
  std::vector<float> x(n);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    phase += 2.0 * M_PI * (200.0 + 3000.0 * static_cast<double>(i) / static_cast<double>(n)) / kRate;
    x[i] = static_cast<float>(0.4 * std::sin(phase));
  }
  return x;
}

struct Scripted {
  explicit Scripted(const std::string& params = "") {
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, XmlWith(params)), 0);
    model.SetDecoder(decoder);
  }
  MusicSimilarityModel model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(MusicSimilarityModelTest, InitReadsItsKeysAndTheirDefaults) {
  MusicSimilarityModel model;
  {
    kivo_test::LogCapture log;
    ASSERT_EQ(InitWith(model, XmlWith("")), 0);
    EXPECT_TRUE(log.Bodies().empty());
  }
  EXPECT_EQ(model.frame_settings().fft_len, 512);
  EXPECT_EQ(model.frame_settings().frame_shift, 256);
  EXPECT_EQ(model.frame_settings().window_len, 512);
  EXPECT_EQ(model.frame_settings().pad_type, 1);
  EXPECT_EQ(model.frame_settings().window_type, 1);
  EXPECT_EQ(model.frame_settings().sample_rate, kRate);
  EXPECT_EQ(model.input_node_name(), "audio_spec_input");
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"embed_output"}));
  EXPECT_EQ(model.input_dims(), (std::vector<int32_t>{32, 257, 626}));
  EXPECT_EQ(model.streaming_spec_time(), 10);
  EXPECT_EQ(model.chunk_size(), 32);
  ASSERT_EQ(InitWith(model, XmlWith("<input_dims>1 2</input_dims><chunk_size>3</chunk_size>"
                                    "<output_node_name>e</output_node_name>")),
            0);
  EXPECT_EQ(model.input_dims(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(model.chunk_size(), 3);
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"e"}));
}

// Settings that could never run are refused at Init with one ERROR line,
// and Forward then refuses to run; the network is never called.
TEST(MusicSimilarityModelTest, SettingsThatCouldNeverRunAreRefusedAtInit) {
  const char* const refused[] = {
      "<streaming_spec_time>0</streaming_spec_time>", "<streaming_spec_time>-2</streaming_spec_time>",
      "<sample_rate>0</sample_rate>",                 "<sample_rate>-16000</sample_rate>",
      "<chunk_size>0</chunk_size>",                   "<chunk_size>-1</chunk_size>",
      "<pad_type>7</pad_type>",                       "<fft_len>0</fft_len>",
      "<streaming_spec_time>200000</streaming_spec_time>",  // more samples than the front end takes
      "<chunk_size>100000</chunk_size>",                    // one batch beyond a network input
  };
  const std::vector<float> x = Sweep(kRate);
  for (const char* params : refused) {
    MusicSimilarityModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(InitWith(model, XmlWith(params)), kMusicBadRequest) << params;
    auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
    model.SetDecoder(decoder);
    std::vector<Tensor> outputs(2);
    EXPECT_EQ(model.Forward(Audio(x), &outputs, nullptr), kMusicBadRequest) << params;
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(decoder->calls().empty());
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].level, "ERROR") << params;
  }
  // A model XML that does not parse leaves no settings of an earlier Init.
  MusicSimilarityModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(InitWith(model, XmlWith("")), 0);
  EXPECT_EQ(InitWith(model, "<model><model_param><chunk_size>5</chunk_"), kModelXmlFailed);
  model.SetDecoder(std::make_shared<kivo_test::ScriptedDecoder>());
  std::vector<Tensor> outputs;
  EXPECT_EQ(model.Forward(Audio(x), &outputs, nullptr), kMusicBadRequest);
}

TEST(MusicSimilarityModelTest, OpeningAnswers) {
  const std::vector<float> x = Sweep(1000);
  std::vector<Tensor> outputs;
  {
    MusicSimilarityModel bare;
    kivo_test::LogCapture log;
    EXPECT_EQ(bare.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"Null predict handle.\n"}));
  }
  Scripted s;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(), (std::vector<std::string>{
                              "Invalid input num: 0, required at least one input.\n"}));
  EXPECT_TRUE(s.decoder->calls().empty());
}

// |DFT|^2 of frame k of x with reflected margins and a periodic Hann window
// of 512, in double.
std::vector<double> NaivePowerFrame(const std::vector<float>& x, int k) {
  const int n = static_cast<int>(x.size());
  std::vector<float> frame(512);
  for (int i = 0; i < 512; ++i) {
    int at = k * 256 - 256 + i;
    if (at < 0) at = -at;
    if (at >= n) at = 2 * (n - 1) - at;
    frame[static_cast<size_t>(i)] = x[static_cast<size_t>(at)];
  }
  const kivo_test::NaiveSpectrum s = kivo_test::NaiveDft(frame.data(), kivo_test::PeriodicHann(512));
  std::vector<double> power(kBins);
  for (int b = 0; b < kBins; ++b) power[static_cast<size_t>(b)] = std::pow(s.Magnitude(b), 2);
  return power;
}

// 25 s give two segments (0-10 s, 10-20 s; the rest is dropped) in one batch
// of [32, 257, 626]: bin after bin, power values, 30 filler rows of zeros.
// The answer is the mean of the two real rows only.
TEST(MusicSimilarityModelTest, A25SecondClipIsTwoSegmentsAndTheFillerStaysOutOfTheMean) {
  Scripted s;
  const std::vector<float> x = Sweep(25 * kRate);
  std::vector<float> answer(32 * 2, 100.0f);  // filler rows answer 100
  answer[0] = 1.0f, answer[1] = -2.0f, answer[2] = 3.0f, answer[3] = 4.0f;
  s.decoder->SetOutput("embed_output", answer);
  std::vector<Tensor> outputs(3);
  kivo_test::LogCapture log;
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(Values(outputs[0]), (std::vector<float>{2.0f, 1.0f}));
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].rfind("feature part: ", 0), 0u) << bodies[0];
  EXPECT_EQ(bodies[1].rfind("model part: ", 0), 0u) << bodies[1];

  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const auto& fed = s.decoder->calls()[0][0];
  EXPECT_EQ(fed.name, "audio_spec_input");
  EXPECT_EQ(fed.shape, (std::vector<int64_t>{32, kBins, kFrames}));
  const size_t per_segment = static_cast<size_t>(kBins) * kFrames;
  for (int seg = 0; seg < 2; ++seg) {
    const std::vector<float> part(x.begin() + seg * 10 * kRate, x.begin() + (seg + 1) * 10 * kRate);
    for (int k : {0, 1, 300, kFrames - 1}) {
      const std::vector<double> power = NaivePowerFrame(part, k);
      const double top = *std::max_element(power.begin(), power.end());
      for (int b = 0; b < kBins; ++b) {
        ASSERT_NEAR(fed.values[seg * per_segment + static_cast<size_t>(k + kFrames * b)],
                    power[static_cast<size_t>(b)], 1e-4 * top)
            << seg << " " << k << " " << b;
      }
    }
  }
  for (size_t i = 2 * per_segment; i < fed.values.size(); ++i) ASSERT_EQ(fed.values[i], 0.0f);
}

// Shorter than one segment: one segment, the clip then zeros; an empty
// clip is one silent segment. 33 segments with batches of 32 make two runs
// and the mean is over the 33.
TEST(MusicSimilarityModelTest, ShortClipsAndASecondBatch) {
  {
    Scripted s;
    const std::vector<float> x = Sweep(5 * kRate);
    s.decoder->SetOutput("embed_output", std::vector<float>(32, 0.5f));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    EXPECT_EQ(Values(outputs[0]), (std::vector<float>{0.5f}));
    std::vector<float> padded(10 * kRate, 0.0f);
    std::copy(x.begin(), x.end(), padded.begin());
    SpectrumProcessor spectrum(512, 256, 512, 1, 1);
    spectrum.Process(padded.data(), static_cast<int>(padded.size()));
    const MatrixFloat& m = spectrum.Output();
    const std::vector<float>& fed = s.decoder->calls()[0][0].values;
    for (int b = 0; b < kBins; ++b) {
      for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(fed[static_cast<size_t>(k + kFrames * b)], m.At(k, b) * m.At(k, b));
      }
    }
    // The zeros after the clip reach the frames from 5 s on.
    EXPECT_EQ(fed[static_cast<size_t>(kFrames - 1)], 0.0f);
  }
  {
    Scripted s("<streaming_spec_time>1</streaming_spec_time>");
    std::vector<float> answer(32);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<float>(i);
    s.decoder->SetOutput("embed_output", answer);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(Audio({}), &outputs, nullptr), 0);
    EXPECT_EQ(Values(outputs[0]), (std::vector<float>{0.0f}));
    for (float v : s.decoder->calls()[0][0].values) ASSERT_EQ(v, 0.0f);

    // 33.5 s: 33 segments; each run answers 0 .. 31, so the mean is
    // (0 + ... + 31 + 0) / 33.
    const std::vector<float> x = Sweep(33 * kRate + kRate / 2);
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    EXPECT_EQ(s.decoder->calls().size(), 3u);
    EXPECT_FLOAT_EQ(Values(outputs[0])[0], 496.0f / 33.0f);
  }
}

// A network answer without a whole, equal embedding per row is refused; a
// failing network passes its status. The outputs stay as they were.
TEST(MusicSimilarityModelTest, BadNetworkAnswers) {
  const std::vector<float> x = Sweep(2 * kRate + 10);
  for (size_t count : {size_t{0}, size_t{5}, size_t{7}}) {
    Scripted s("<streaming_spec_time>1</streaming_spec_time><chunk_size>2</chunk_size>");
    s.decoder->SetOutput("embed_output", std::vector<float>(count, 1.0f));
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), kMusicBadOutputLength) << count;
    EXPECT_EQ(outputs.size(), 2u);
  }
  Scripted s;
  s.decoder->SetForwardStatus(532);
  std::vector<Tensor> outputs(2);
  kivo_test::LogCapture quiet;
  EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 532);
  EXPECT_EQ(outputs.size(), 2u);
}

// A dense network over each default row (257 x 626 power values) run by the
// engine's decoder: the mean of the two real rows against the same network
// in double over the same features.
TEST(MusicSimilarityModelTest, GeneratedNetworkMatchesTheNaiveReference) {
  constexpr int kDim = 4;
  constexpr int kIn = kBins * kFrames;
  kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({kIn, kDim});
  const std::string one_row = "data 1 1 1 " + std::to_string(kIn);
  net.description.replace(net.description.find(one_row), one_row.size(),
                          "data 32 1 1 " + std::to_string(kIn));
  const kivo_test::HeldModelPack pack(
      XmlWith("<input_node_name>data</input_node_name><output_node_name>" + net.output +
                  "</output_node_name>",
              "ferrolin"),
      net.description, net.weights);
  MusicSimilarityModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(model.Init(pack.model()), 0);
  ASSERT_NE(model.decoder(), nullptr);
  const std::vector<float> x = Sweep(25 * kRate);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  const std::vector<float> answer = Values(outputs[0]);
  ASSERT_EQ(answer.size(), static_cast<size_t>(kDim));

  SpectrumProcessor spectrum(512, 256, 512, 1, 1);
  std::vector<double> mean(kDim, 0.0), scale(kDim, 0.0);
  const kivo_test::DenseLayer& l = net.layers[0];
  for (int seg = 0; seg < 2; ++seg) {
    spectrum.Process(x.data() + seg * 10 * kRate, 10 * kRate);
    const MatrixFloat& m = spectrum.Output();
    std::vector<float> row(kIn);
    for (int b = 0; b < kBins; ++b) {
      for (int k = 0; k < kFrames; ++k) row[static_cast<size_t>(k + kFrames * b)] = m.At(k, b) * m.At(k, b);
    }
    const std::vector<double> y = net.Reference(row);
    for (int d = 0; d < kDim; ++d) {
      mean[static_cast<size_t>(d)] += y[static_cast<size_t>(d)] / 2.0;
      for (int i = 0; i < kIn; ++i) {
        scale[static_cast<size_t>(d)] +=
            std::fabs(double{l.w[static_cast<size_t>(d) * kIn + i]} * row[static_cast<size_t>(i)]);
      }
    }
  }
  for (int d = 0; d < kDim; ++d) {
    // 160882 products summed in float by the runtime.
    EXPECT_NEAR(answer[static_cast<size_t>(d)], mean[static_cast<size_t>(d)],
                1e-5 * scale[static_cast<size_t>(d)])
        << d;
  }
}

}  // namespace
}  // namespace kivo
