// "TCNDenoiseModel" on test packs: its framing (1024/512 with mirrored
// head, the one-gain form's delay), the four-output combination against the
// formula and a naive STFT, a network through the engine's decoder, and
// what it answers when its input, its network or its pack fails.
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_filter_bank.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/models/denoise/tests/denoise_test_support.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/naive_stft.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::HeldModelPack;
using kivo_test::ScriptedDecoder;

constexpr int kFft = 1024, kHop = 512, kMel = 80, kBins = 513;
const char* const kFraming = "<fft_len>1024</fft_len><frame_shift>512</frame_shift>";
const char* const kOutputs[] = {"Mul_164", "Sigmoid_163", "decoder_sep2.0", "decoder_sep2.1"};

struct ScriptedTcn {
  explicit ScriptedTcn(const std::string& params = kFraming)
      : pack(kivo_test::ModelXml("TCNDenoiseModel", "none", "", params), "", "") {
    EXPECT_EQ(model.Init(pack.model()), 0);
    model.SetDecoder(decoder);
  }
  void Answer(const std::vector<std::vector<float>>& outputs) {
    for (size_t o = 0; o < outputs.size(); ++o) decoder->SetOutput(kOutputs[o], outputs[o]);
  }
  int Call(const float* x, int64_t n, std::vector<float>* out = nullptr) {
    std::vector<Tensor> outputs;
    const int status = model.Forward(kivo_test::SampleInput(x, n), &outputs, nullptr);
    if (status == 0) {
      EXPECT_EQ(outputs.size(), 1u);
    }
    if (out != nullptr) {
      out->clear();
      if (!outputs.empty()) {
        out->assign(outputs[0].FloatData(), outputs[0].FloatData() + outputs[0].ElementCount());
      }
    }
    return status;
  }
  HeldModelPack pack;
  TCNDenoiseModel model;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
};

std::vector<float> TestSignal(size_t n, uint32_t seed = 5) {
  std::vector<float> x = kivo_test::RandomFloats(n, seed, 0.05f);
  for (size_t k = 0; k < n; ++k) x[k] += static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * k / 16000));
  return x;
}

TEST(TCNDenoiseModelTest, FramesOfHalfTheirLengthComeBackWhole) {
  ScriptedTcn t;
  EXPECT_TRUE(t.model.use_postprocess());
  EXPECT_EQ(t.model.output_delay(), 0);
  // No noise (o0 = 0) and a gain of one half: the input, half as loud,
  // one hop late (the first hop is the mirrored head).
  t.Answer({std::vector<float>(kBins, 0.0f), std::vector<float>(kBins, 0.5f),
            std::vector<float>(kBins, 0.3f), std::vector<float>(kBins, -0.2f)});
  const std::vector<float> x = TestSignal(12 * kHop);
  const struct {
    int64_t n;
    int status;
    size_t produced;
  } calls[] = {{512, 0, 512}, {512, 0, 512}, {1024, 0, 1024}, {300, 434, 0}, {212, 0, 512},
               {0, 434, 0},   {512, 0, 512}, {2048, 0, 2048}, {512, 0, 512}};
  int64_t at = 0, out_at = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(::testing::Message() << "call at " << at);
    std::vector<float> y;
    ASSERT_EQ(t.Call(x.data() + at, c.n, &y), c.status);
    ASSERT_EQ(y.size(), c.produced);
    for (size_t i = 0; i < y.size(); ++i) {
      const int64_t k = out_at + static_cast<int64_t>(i) - kHop;
      if (k >= 0) {
        ASSERT_NEAR(y[i], 0.5f * x[k], 1e-5) << i;
      }
    }
    at += c.n;
    out_at += static_cast<int64_t>(y.size());
    // Reset clears the decoder's state only: the stream goes on as it was.
    if (at == 2048) {
      EXPECT_EQ(t.model.Reset(), 0);
    }
  }
  EXPECT_EQ(t.decoder->resets(), 1);
  EXPECT_EQ(t.model.frames(), 11);  // 5632 samples and the 512 of head

  // The one-gain form delays by half a frame in whole hops: with the
  // defaults (320 / 160) the first hop is silence.
  ScriptedTcn one("<use_postprocess>false</use_postprocess>");
  EXPECT_EQ(one.model.output_delay(), 1);
  one.decoder->SetOutput("Mul_164", std::vector<float>(161, 1.0f));
  std::vector<float> y;
  ASSERT_EQ(one.Call(x.data(), 160, &y), 0);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
  ASSERT_EQ(one.Call(x.data() + 160, 160, &y), 0);
  for (int i = 0; i < 160; ++i) ASSERT_NEAR(y[i], x[i], 1e-5) << i;
  EXPECT_EQ(one.decoder->calls()[0][0].name, "data0");
  EXPECT_EQ(one.decoder->calls()[0][0].shape, (std::vector<int64_t>{1, 1, 1, 80}));
}

// The network's answer combined as the design writes it, in double: the
// frame scaled by o1, minus a noise of magnitude tanh(|o2, o3|) x o0 whose
// phase is the frame's turned by the angle of (o2, o3).
kivo_test::NaiveSpectrum Combine(const kivo_test::NaiveSpectrum& s,
                                 const std::vector<std::vector<float>>& o) {
  const double eps = 1e-8;
  kivo_test::NaiveSpectrum out = s;
  for (size_t b = 0; b < s.re.size(); ++b) {
    const double phase = s.Phase(b);
    const double re = s.re[b] * o[1][b], im = s.im[b] * o[1][b];
    const double m = std::sqrt(double{o[2][b]} * o[2][b] + double{o[3][b]} * o[3][b]);
    const double theta = std::atan2(o[3][b] / (m + eps), o[2][b] / (m + eps));
    const double noise = std::tanh(m) * o[0][b];
    const double h = re - noise * std::cos(theta + phase);
    const double k = im - noise * std::sin(theta + phase);
    const double magnitude = std::sqrt(h * h + k * k);
    const double angle = std::atan2(k / (magnitude + eps), h / (magnitude + eps));
    out.re[b] = magnitude * std::cos(angle);
    out.im[b] = magnitude * std::sin(angle);
  }
  return out;
}

TEST(TCNDenoiseModelTest, FourOutputsCombineAsTheFormulaOnANaiveStft) {
  // Speech over a noise floor: the noise estimate takes the frame's phase,
  // which digital silence would leave to rounding.
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  std::vector<float> x = TestSignal(12 * kHop, 23);
  for (size_t k = 0; k < std::min(x.size(), speech.size()); ++k) x[k] += speech[k];
  std::vector<std::vector<float>> o;
  for (uint32_t i = 0; i < 4; ++i) o.push_back(kivo_test::RandomFloats(kBins, 70 + i, 1.5f));
  ScriptedTcn t;
  t.Answer(o);

  const MelFilterBank bank(16000, kFft, kMel, 0.0f, 8000.0f, 1, false, false);
  const std::vector<double> w = kivo_test::PeriodicHann(kFft);
  const std::vector<float> p = kivo_test::PaddedStream(x, kHop, 1, kHop);
  kivo_test::NaiveOverlapAdd ola(w, kHop);
  double worst_output = 0.0, worst_magnitude = 0.0, worst_mel = 0.0;
  for (size_t k = 0; k * kHop < x.size(); ++k) {
    std::vector<float> y;
    ASSERT_EQ(t.Call(x.data() + k * kHop, kHop, &y), 0);
    ASSERT_EQ(y.size(), static_cast<size_t>(kHop));
    const kivo_test::NaiveSpectrum s = kivo_test::NaiveDft(p.data() + k * kHop, w);
    const auto& fed = t.decoder->calls()[k];
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(fed[0].shape, (std::vector<int64_t>{1, 1, 1, kBins}));
    EXPECT_EQ(fed[1].shape, (std::vector<int64_t>{1, 1, 1, kMel}));
    for (int b = 0; b < kBins; ++b) {
      worst_magnitude = std::max(worst_magnitude, std::fabs(fed[0].values[b] - s.Magnitude(b)));
    }
    for (int m = 0; m < kMel; ++m) {
      double e = 0.0;
      for (int b = 0; b < kBins; ++b) e += double{bank.Weights().At(b, m)} * s.Magnitude(b);
      worst_mel = std::max(worst_mel, std::fabs(fed[1].values[m] - std::log(e + 1.0)));
    }
    ola.Add(k, kivo_test::NaiveInverseDft(Combine(s, o), kFft));
    for (int i = 0; i < kHop; ++i) {
      worst_output = std::max(worst_output, std::fabs(y[i] - ola.At(k * kHop + i)));
    }
  }
  EXPECT_LT(worst_magnitude, 1e-3);  // magnitudes up to ~100
  EXPECT_LT(worst_mel, 1e-4);
  // The float pipeline against the double reference: the worst sample sits
  // where a near-silent bin's phase is ill-conditioned, and its rounding
  // moves with the buffers' alignment (vector heads and tails), from about
  // 1e-4 to 2.2e-4 between runs on arm64.
  EXPECT_LT(worst_output, 5e-4);
}

// Answers every head of a fan-out network by its plain loop over the
// inputs it was fed.
class ReferenceDecoder : public BasicDecoder {
 public:
  explicit ReferenceDecoder(const kivo_test::FanOutNetwork& net) : net_(net) {}
  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    outputs->clear();
    for (const std::string& name : names) {
      for (size_t h = 0; h < net_.heads.size(); ++h) {
        if (net_.heads[h].name != name) continue;
        const NamedTensor& in = inputs.at(net_.heads[h].input);
        const auto* values = static_cast<const float*>(in.data);
        const std::vector<double> y =
            net_.Reference(h, std::vector<float>(values, values + net_.heads[h].layer.in));
        outputs->emplace_back(y.begin(), y.end());
      }
    }
    return 0;
  }

 private:
  const kivo_test::FanOutNetwork& net_;
};

TEST(TCNDenoiseModelTest, NetworkOfTheDesignsShapesThroughTheEngineDecoder) {
  // Two inputs (magnitudes, log-mel) and four heads of 513 values each.
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", kBins}, {"data1", kMel}},
      {{"Mul_164", 0, kBins}, {"Sigmoid_163", 1, kBins}, {"decoder_sep2.0", 0, kBins},
       {"decoder_sep2.1", 1, kBins}},
      17, 0.5f);
  const HeldModelPack pack(kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "", kFraming),
                           net.description, net.weights);
  TCNDenoiseModel engine, reference;
  ASSERT_EQ(engine.Init(pack.model()), 0);
  ASSERT_EQ(reference.Init(pack.model()), 0);
  reference.SetDecoder(std::make_shared<ReferenceDecoder>(net));
  const std::vector<float> x = TestSignal(10 * kHop, 9);
  double worst = 0.0, peak = 0.0;
  for (int k = 0; k < 10; ++k) {
    std::vector<Tensor> a, b;
    const auto in = kivo_test::SampleInput(x.data() + k * kHop, kHop);
    ASSERT_EQ(engine.Forward(in, &a, nullptr), 0);
    ASSERT_EQ(reference.Forward(in, &b, nullptr), 0);
    ASSERT_EQ(a[0].ElementCount(), kHop);
    for (int i = 0; i < kHop; ++i) {
      worst = std::max(worst, std::fabs(double{a[0].FloatData()[i]} - b[0].FloatData()[i]));
      peak = std::max(peak, std::fabs(double{b[0].FloatData()[i]}));
    }
  }
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(worst, 1e-4 * std::max(1.0, peak));

  // From the second call on a frame costs no allocation: the network's
  // inputs, its answer and the output tensor are all kept.
  for (int k = 0; k < 4; ++k) {
    std::vector<Tensor> outputs;
    outputs.reserve(1);
    const auto in = kivo_test::SampleInput(x.data() + k * kHop, kHop);
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(engine.Forward(in, &outputs, nullptr), 0);
    EXPECT_EQ(counter.stop(), 0u) << k;
    const std::vector<NamedTensor> probe = {
        NamedTensor("data0", {1, 1, 1, kBins}, x.data(), 0),
        NamedTensor("data1", {1, 1, 1, kMel}, x.data(), 0)};
    const std::vector<std::string> names = {"Mul_164", "Sigmoid_163", "decoder_sep2.0",
                                            "decoder_sep2.1"};
    std::vector<std::vector<float>> lists(4, std::vector<float>(kBins));
    kivo_test::AllocationCounter decoder_counter;
    ASSERT_EQ(engine.decoder()->ForwardInto(probe, names, &lists), 0);
    EXPECT_EQ(decoder_counter.stop(), 0u) << k;
  }
}

TEST(TCNDenoiseModelTest, ModelFromAContainerFileMatchesTheSameSettingsFromItsParameters) {
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"in_mag", kBins}, {"in_mel", kMel}},
      {{"o0", 0, kBins}, {"o1", 1, kBins}, {"o2", 0, kBins}, {"o3", 1, kBins}}, 5, 0.5f);
  const std::string params =
      "<fft_len>1024</fft_len><frame_shift>512</frame_shift><epsilon>0.000001</epsilon>"
      "<hz_domain>1</hz_domain><input_node_name1>in_mag</input_node_name1>"
      "<input_node_name2>in_mel</input_node_name2><output_node_name1>o0</output_node_name1>"
      "<output_node_name2>o1</output_node_name2><output_node_name3>o2</output_node_name3>"
      "<output_node_name4>o3</output_node_name4>";
  const std::string xml = kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "", params);
  // The file's own model_param differs in the settings the constructor
  // takes, so a constructor that read them instead of its arguments fails.
  const std::string sealed = kivo_test::ModelXml(
      "TCNDenoiseModel", "ferrolin", "",
      "<fft_len>640</fft_len><frame_shift>320</frame_shift><mel_dim>40</mel_dim>"
      "<fmax>6000</fmax><input_node_name1>sealed_mag</input_node_name1>"
      "<input_node_name2>sealed_mel</input_node_name2><output_node_name1>s0</output_node_name1>"
      "<output_node_name2>s1</output_node_name2><output_node_name3>s2</output_node_name3>"
      "<output_node_name4>s3</output_node_name4>");
  const std::string path = kivo_test::ScratchFile("tcn_model.bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << kivo_test::BuildModelContainer(sealed, net.description, net.weights);
  }
  TCNDenoiseModel from_file(path, 80000, {"in_mag", "in_mel"}, {"o0", "o1", "o2", "o3"}, kFft,
                            kHop, kFft, 1, 1, kMel, 0.0f, 8000.0f, 16000);
  const HeldModelPack pack(xml, net.description, net.weights);
  TCNDenoiseModel from_params;
  ASSERT_EQ(from_params.Init(pack.model()), 0);
  const std::vector<float> x = TestSignal(6 * kHop, 31);
  for (int k = 0; k < 6; ++k) {
    std::vector<Tensor> a, b;
    const auto in = kivo_test::SampleInput(x.data() + k * kHop, kHop);
    ASSERT_EQ(from_file.Forward(in, &a, nullptr), 0);
    ASSERT_EQ(from_params.Forward(in, &b, nullptr), 0);
    ASSERT_EQ(std::vector<float>(a[0].FloatData(), a[0].FloatData() + kHop),
              std::vector<float>(b[0].FloatData(), b[0].FloatData() + kHop))
        << k;
  }
  // No file: nothing set up, nothing taken in.
  kivo_test::LogCapture capture;
  TCNDenoiseModel missing(kivo_test::ScratchFile("no_such_model.bin"), 80000, {"a", "b"},
                          {"c", "d", "e", "f"}, kFft, kHop, kFft, 1, 1, kMel, 0.0f, 8000.0f,
                          16000);
  std::vector<Tensor> outputs;
  EXPECT_EQ(missing.Forward(kivo_test::SampleInput(x.data(), kHop), &outputs, nullptr), 620);
  EXPECT_EQ(missing.input_buffer().Buffered(), 0);
}

TEST(TCNDenoiseModelTest, FailuresAnswerTheirStatusAndLeaveNoOutput) {
  const std::vector<float> x = TestSignal(8 * kHop);
  const std::vector<std::vector<float>> unit = {std::vector<float>(kBins, 0.0f),
                                                std::vector<float>(kBins, 1.0f),
                                                std::vector<float>(kBins, 1.0f),
                                                std::vector<float>(kBins, 0.0f)};
  ScriptedTcn t;
  t.Answer(unit);
  ASSERT_EQ(t.Call(x.data(), kHop), 0);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture capture;
    EXPECT_EQ(t.model.Forward({}, &outputs, nullptr), 640);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
  }
  // A failed run in a block of three frames: no output at all, and the
  // frames not yet made stay buffered for the next call.
  t.decoder->SetForwardStatus(532);
  std::vector<float> y;
  EXPECT_EQ(t.Call(x.data() + kHop, 3 * kHop, &y), 532);
  EXPECT_TRUE(y.empty());
  t.decoder->SetForwardStatus(0);
  ASSERT_EQ(t.Call(x.data(), 0, &y), 0);
  EXPECT_EQ(y.size(), 2u * kHop);
  for (int i = 0; i < kHop; ++i) ASSERT_NEAR(y[kHop + i], x[2 * kHop + i], 1e-5) << i;
  // An output shorter than the bins is refused, naming it.
  std::vector<std::vector<float>> short_answer = unit;
  short_answer[2].resize(100);
  t.Answer(short_answer);
  {
    kivo_test::LogCapture capture;
    EXPECT_EQ(t.Call(x.data() + 4 * kHop, kHop, &y), 532);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"network output decoder_sep2.0 holds 100 values, 513 needed.\n"});
    EXPECT_TRUE(y.empty());
  }

  // The blocks after it answer the same without a line.
  {
    kivo_test::LogCapture capture;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.Call(x.data(), kHop, &y), 532) << k;
    EXPECT_TRUE(capture.Bodies().empty());
  }

  TCNDenoiseModel bare;
  const HeldModelPack pack(kivo_test::ModelXml("TCNDenoiseModel", "none", "", kFraming), "", "");
  ASSERT_EQ(bare.Init(pack.model()), 0);
  kivo_test::LogCapture capture;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(bare.Forward(kivo_test::SampleInput(x.data(), kHop), &outputs, nullptr), 620);
  }
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
}

// A network whose output holds fewer values than bins is refused when the
// model is made, by Init and by the from-file constructor, with one line
// naming it; the blocks given to the refused model say nothing more.
TEST(TCNDenoiseModelTest, NetworkOutputsShorterThanTheBinsAreRefusedAtLoad) {
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", kBins}, {"data1", kMel}},
      {{"Mul_164", 0, 100}, {"Sigmoid_163", 1, kBins}, {"decoder_sep2.0", 0, kBins},
       {"decoder_sep2.1", 1, kBins}},
      17, 0.5f);
  const std::string xml = kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "", kFraming);
  const HeldModelPack pack(xml, net.description, net.weights);
  const std::string line = "TCNDenoiseModel: network output Mul_164 holds 100 values, 513 needed.\n";
  {
    TCNDenoiseModel model;
    kivo_test::LogCapture capture;
    EXPECT_EQ(model.Init(pack.model()), 611);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{line});
  }
  const std::string path = kivo_test::ScratchFile("short_tcn.bin");
  {
    std::ofstream file(path, std::ios::binary);
    file << kivo_test::BuildModelContainer(xml, net.description, net.weights);
  }
  kivo_test::LogCapture capture;
  TCNDenoiseModel from_file(path, 80000, {"data0", "data1"},
                            {"Mul_164", "Sigmoid_163", "decoder_sep2.0", "decoder_sep2.1"}, kFft,
                            kHop, kFft, 1, 1, kMel, 0.0f, 8000.0f, 16000);
  const std::vector<float> x = TestSignal(4 * kHop);
  std::vector<Tensor> outputs;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(from_file.Forward(kivo_test::SampleInput(x.data() + k * kHop, kHop), &outputs,
                                nullptr),
              620);
  }
  EXPECT_TRUE(outputs.empty());
  std::vector<std::string> errors;
  for (const kivo_test::LogRecord& record : capture.Take()) {
    if (record.level == "ERROR") errors.push_back(record.body);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{line, "Null predict handle.\n"}));
}

TEST(TCNDenoiseModelTest, InitAnswersWhatCanNeverRun) {
  const auto xml = [](const std::string& params, const char* decoder = "none") {
    return kivo_test::ModelXml("TCNDenoiseModel", decoder, "", params);
  };
  const struct {
    const char* what;
    std::string xml;
    std::string network;
    int status;
  } cases[] = {
      {"model XML that does not parse", "<model", "", 312},
      {"a network that does not load", xml(kFraming, "ferrolin"), "2 0 0\n", 531},
      {"a hop longer than the frame", xml("<frame_shift>400</frame_shift>"), "", 611},
      {"a window longer than the frame", xml("<window_len>400</window_len>"), "", 611},
      {"input_dims that do not hold the mel bands",
       xml("<use_postprocess>0</use_postprocess><input_dims>1 1 2 80</input_dims>"), "", 611},
      {"no mel bands", xml("<mel_dim>0</mel_dim>"), "", 611},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HeldModelPack pack(c.xml, c.network, std::string(8, '\0'));
    TCNDenoiseModel model;
    kivo_test::LogCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.Init(pack.model()), c.status);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(capture.Take().empty());
  }
}

}  // namespace
}  // namespace kivo
