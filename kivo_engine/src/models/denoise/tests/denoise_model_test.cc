// "DenoiseModel" on test packs: its first calls and derived settings, unit
// gains on speech, a random network against a naive reference of the whole
// path, the head padding and buffering, Reset, bad samples, and what it
// answers when its network, its pack or its input fails.
#include "kivo_engine/src/models/denoise/denoise_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/mel_filter_bank.h"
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

constexpr int kFft = 320, kHop = 160, kMel = 40, kBins = 161;

// A model on a pack without a network, answering through a scripted
// decoder whose gains are `gain` for every bin.
struct ScriptedDenoiser {
  explicit ScriptedDenoiser(const std::string& params = "", float gain = 1.0f)
      : pack(kivo_test::ModelXml("DenoiseModel", "none", "", params), "", "") {
    EXPECT_EQ(model.Init(pack.model()), 0);
    decoder->SetOutput("out", std::vector<float>(kBins, gain));
    model.SetDecoder(decoder);
  }
  // Status of one call; *out gets output 0 when there is one.
  int Call(const float* x, int64_t n, std::vector<float>* out = nullptr) {
    std::vector<Tensor> outputs;
    const int status = model.Forward(kivo_test::SampleInput(x, n), &outputs, nullptr);
    if (out != nullptr && !outputs.empty()) {
      out->assign(outputs[0].FloatData(), outputs[0].FloatData() + outputs[0].ElementCount());
    }
    return status;
  }
  HeldModelPack pack;
  DenoiseModel model;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
};

std::vector<float> Tone(size_t n, double hz = 440.0, double level = 0.5) {
  std::vector<float> x(n);
  for (size_t k = 0; k < n; ++k) x[k] = static_cast<float>(level * std::sin(2 * M_PI * hz * k / 16000));
  return x;
}

TEST(DenoiseModelTest, EmptyInputsFirstCallAndDerivedSettings) {
  ScriptedDenoiser d;
  EXPECT_EQ(d.model.initial_frames(), 10);
  EXPECT_NEAR(d.model.initial_coefficient(), 0.904837f, 1e-6);
  EXPECT_NEAR(d.model.steady_coefficient(), 0.996672f, 1e-6);
  EXPECT_EQ(d.model.output_delay(), 1);

  std::vector<Tensor> outputs;
  kivo_test::LogCapture capture;
  EXPECT_EQ(d.model.Forward({}, &outputs, nullptr), 640);
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
  EXPECT_TRUE(d.decoder->calls().empty());

  // 160 samples and 160 of head padding make the first frame at once; its
  // hop is the delayed one: zeros.
  const std::vector<float> x = Tone(2 * kHop);
  ASSERT_EQ(d.model.Forward(kivo_test::SampleInput(x.data(), kHop), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].ElementCount(), kHop);
  EXPECT_TRUE(std::all_of(outputs[0].FloatData(), outputs[0].FloatData() + kHop,
                          [](float v) { return v == 0.0f; }));
  EXPECT_EQ(outputs[1].ElementCount(), kBins);
  ASSERT_EQ(d.decoder->calls().size(), 1u);
  const auto& fed = d.decoder->calls()[0][0];
  EXPECT_EQ(fed.name, "features");
  EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 2 * kMel}));
  // On the first frame the deltas are zero and every level is its own mean.
  for (int i = 0; i < kMel; ++i) {
    EXPECT_EQ(fed.values[i], 0.0f) << i;
    EXPECT_NEAR(fed.values[kMel + i], 0.0f, 1e-4) << i;
  }
  std::vector<float> second;
  ASSERT_EQ(d.Call(x.data() + kHop, kHop, &second), 0);
  EXPECT_GT(*std::max_element(second.begin(), second.end()), 0.1f);
}

TEST(DenoiseModelTest, UnitGainsGiveTheSpeechOneHopLate) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  const kivo_test::DenseNetwork net = kivo_test::MakeConstantNetwork(2 * kMel, kBins, 1.0f);
  const HeldModelPack pack(
      kivo_test::ModelXml("DenoiseModel", "ferrolin", "",
                          "<input_node_name>data</input_node_name><output_node_name>fc1"
                          "</output_node_name>"),
      net.description, net.weights);
  DenoiseModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  const size_t calls = speech.size() / kHop;
  double worst = 0.0;
  for (size_t k = 0; k < calls; ++k) {
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(kivo_test::SampleInput(speech.data() + k * kHop, kHop), &outputs,
                            nullptr),
              0);
    const float* y = outputs[0].FloatData();
    for (int i = 0; i < kHop; ++i) {
      const float expected = k == 0 ? 0.0f : speech[(k - 1) * kHop + static_cast<size_t>(i)];
      worst = std::max(worst, std::fabs(double{y[i]} - expected));
    }
  }
  EXPECT_LT(worst, 1e-5);
}

// The whole path written out plainly: the padded stream, a DFT per frame,
// power, the mel bank's sums, the running statistics in float as the model
// keeps them, the network as a loop, the gains and a weighted overlap-add.
std::vector<float> NaiveDenoise(const std::vector<float>& x, const kivo_test::DenseNetwork& net) {
  const MelFilterBank bank(16000, kFft, kMel, 0.0f, 8000.0f, 2, false, false);
  const std::vector<double> w = kivo_test::PeriodicHann(kFft);
  const std::vector<float> p = kivo_test::PaddedStream(x, kHop, 1, kHop);
  kivo_test::NaiveOverlapAdd ola(w, kHop);
  std::vector<float> mean(kMel), square(kMel), previous(kMel), features(2 * kMel);
  const float c0 = std::exp(-0.01f / 0.1f), c1 = std::exp(-0.01f / 3.0f);
  std::vector<float> y;
  for (size_t k = 0; k * kHop + kFft <= p.size(); ++k) {
    kivo_test::NaiveSpectrum s = kivo_test::NaiveDft(p.data() + k * kHop, w);
    const float c = k < 10 ? c0 : c1;
    for (int m = 0; m < kMel; ++m) {
      double e = 0.0;
      for (int b = 0; b < kBins; ++b) {
        e += double{bank.Weights().At(b, m)} * (s.re[b] * s.re[b] + s.im[b] * s.im[b]);
      }
      const float level = static_cast<float>(10.0 * std::log10(e + 1e-6));
      if (k == 0) mean[m] = level, square[m] = level * level, previous[m] = level;
      features[m] = level - previous[m];
      mean[m] = c * mean[m] + (1 - c) * level;
      square[m] = c * square[m] + (1 - c) * level * level;
      features[kMel + m] =
          (level - mean[m]) / std::sqrt(std::max(square[m] - mean[m] * mean[m], 0.001f));
      previous[m] = level;
    }
    const std::vector<double> g = net.Reference(features);
    for (int b = 0; b < kBins; ++b) s.re[b] *= g[b], s.im[b] *= g[b];
    ola.Add(k, kivo_test::NaiveInverseDft(s, kFft));
    for (int i = 0; i < kHop; ++i) y.push_back(k == 0 ? 0.0f : static_cast<float>(ola.At(k * kHop + i)));
  }
  return y;
}

TEST(DenoiseModelTest, RandomNetworkEqualsTheNaivePathOnSpeech) {
  std::string why;
  std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  speech.resize(std::min<size_t>(speech.size(), 16000) / kHop * kHop);
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({2 * kMel, kBins}, 404);
  const HeldModelPack pack(
      kivo_test::ModelXml("DenoiseModel", "ferrolin", "",
                          "<input_node_name>data</input_node_name><output_node_name>fc1"
                          "</output_node_name>"),
      net.description, net.weights);
  DenoiseModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  const std::vector<float> expected = NaiveDenoise(speech, net);
  ASSERT_EQ(expected.size(), speech.size());
  double worst = 0.0;
  for (size_t k = 0; k * kHop < speech.size(); ++k) {
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(kivo_test::SampleInput(speech.data() + k * kHop, kHop), &outputs,
                            nullptr),
              0);
    ASSERT_EQ(outputs.size(), 2u);
    for (int i = 0; i < kHop; ++i) {
      worst = std::max(worst, std::fabs(double{outputs[0].FloatData()[i]} - expected[k * kHop + i]));
    }
  }
  EXPECT_LT(worst, 1e-4);

  // Once running, a frame costs no allocation: features, gains and both
  // output tensors are kept from call to call.
  for (int k = 0; k < 3; ++k) {
    std::vector<Tensor> outputs;
    outputs.reserve(2);
    const auto in = kivo_test::SampleInput(speech.data() + k * kHop, kHop);
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(model.Forward(in, &outputs, nullptr), 0);
    EXPECT_EQ(counter.stop(), 0u) << k;
  }
}

TEST(DenoiseModelTest, HeadPaddingAndBuffering) {
  const std::vector<float> x = Tone(1200, 523.0);
  // A first frame gathered over two calls is the frame of one call: the
  // head mirrors every sample after the first, whichever call brought it.
  ScriptedDenoiser one, two;
  ASSERT_EQ(one.Call(x.data(), kHop), 0);
  ASSERT_EQ(two.Call(x.data(), 100), 434);
  const float* head = two.model.input_buffer().Data();
  for (int i = 1; i < 100; ++i) ASSERT_EQ(head[kHop - i], x[i]) << i;
  EXPECT_EQ(head[0], 0.0f);
  ASSERT_EQ(two.Call(x.data() + 100, 60), 0);
  EXPECT_EQ(two.decoder->calls()[0][0].values, one.decoder->calls()[0][0].values);

  // Without padding the first frame needs fft_len samples of its own and
  // nothing is delayed; an empty input still makes a frame when one is
  // buffered.
  ScriptedDenoiser none("<pad_type>2</pad_type>");
  EXPECT_EQ(none.model.output_delay(), 0);
  std::vector<float> out;
  ASSERT_EQ(none.Call(x.data(), kFft - 1), 434);
  ASSERT_EQ(none.Call(x.data() + kFft - 1, 1 + 2 * kHop, &out), 0);
  EXPECT_NEAR(out[100], x[100], 1e-5);
  ASSERT_EQ(none.Call(x.data(), 0, &out), 0);
  EXPECT_NEAR(out[50], x[kHop + 50], 1e-5);
  EXPECT_EQ(none.Call(x.data(), 0), 0);
  EXPECT_EQ(none.Call(x.data(), 0), 434);

  // The buffer holds 5 s; with the head still to come, one sample more
  // than what is left beside it is refused and nothing is appended.
  ScriptedDenoiser full;
  const std::vector<float> lots(80000, 0.1f);
  kivo_test::LogCapture capture;
  EXPECT_EQ(full.Call(lots.data(), 80000 - kHop + 1), 630);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Invalid input len 79841, larger than 79840\n"});
  EXPECT_EQ(full.model.input_buffer().Buffered(), 0);
  EXPECT_EQ(full.Call(lots.data(), 80000 - kHop), 0);
}

TEST(DenoiseModelTest, ResetStartsTheStreamAgainAndBadSamplesEnterAsSilence) {
  const std::vector<float> x = Tone(1600, 300.0);
  ScriptedDenoiser d("", 0.5f);
  std::vector<std::vector<float>> first, again;
  for (int k = 0; k < 10; ++k) {
    first.emplace_back();
    ASSERT_EQ(d.Call(x.data() + k * kHop, kHop, &first.back()), 0);
  }
  EXPECT_EQ(d.model.Reset(), 0);
  EXPECT_EQ(d.decoder->resets(), 1);
  EXPECT_EQ(d.model.frames_since_reset(), 0);
  for (int k = 0; k < 10; ++k) {
    again.emplace_back();
    ASSERT_EQ(d.Call(x.data() + k * kHop, kHop, &again.back()), 0);
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(d.decoder->calls()[10][0].values, d.decoder->calls()[0][0].values);

  // A NaN, an infinity and a huge value come out as the zeros they become.
  std::vector<float> bad = x, zeroed = x;
  for (size_t at : {200u, 333u, 900u}) zeroed[at] = 0.0f;
  bad[200] = std::numeric_limits<float>::quiet_NaN();
  bad[333] = std::numeric_limits<float>::infinity();
  bad[900] = 1e30f;
  ScriptedDenoiser a("", 0.5f), b("", 0.5f);
  for (int k = 0; k < 10; ++k) {
    std::vector<float> ya, yb;
    ASSERT_EQ(a.Call(bad.data() + k * kHop, kHop, &ya), 0);
    ASSERT_EQ(b.Call(zeroed.data() + k * kHop, kHop, &yb), 0);
    ASSERT_EQ(ya, yb) << k;
  }
}

TEST(DenoiseModelTest, NetworkFailuresWriteNoStaleGains) {
  const std::vector<float> x = Tone(6 * kHop);
  ScriptedDenoiser d;
  ASSERT_EQ(d.Call(x.data(), kHop), 0);
  const struct {
    const char* what;
    int status;
    size_t gains;
    const char* line;
  } cases[] = {
      {"a failed run", 532, kBins, nullptr},
      {"too few gains", 532, kBins - 1, "network output out holds 160 values, 161 gains needed.\n"},
      {"no answer at all", 532, 0, "network output out holds 0 values, 161 gains needed.\n"},
  };
  int64_t at = kHop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.decoder->SetForwardStatus(c.line == nullptr ? c.status : 0);
    d.decoder->SetOutput("out", std::vector<float>(c.gains, 2.0f));
    std::vector<Tensor> outputs(1);  // what an earlier call left
    kivo_test::LogCapture capture;
    EXPECT_EQ(d.model.Forward(kivo_test::SampleInput(x.data() + at, kHop), &outputs, nullptr),
              c.status);
    const std::vector<std::string> lines = capture.Bodies();
    if (c.line != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 0);
    at += kHop;
  }
  // The stream carries on in step.
  d.decoder->SetForwardStatus(0);
  d.decoder->SetOutput("out", std::vector<float>(kBins, 1.0f));
  std::vector<float> out;
  ASSERT_EQ(d.Call(x.data() + at, kHop, &out), 0);
  ASSERT_EQ(d.Call(x.data() + at + kHop, kHop, &out), 0);
  for (int i = 0; i < kHop; ++i) ASSERT_NEAR(out[i], x[at + i], 1e-5) << i;

  // Without a decoder nothing is taken in.
  DenoiseModel bare;
  const HeldModelPack pack(kivo_test::ModelXml("DenoiseModel", "none"), "", "");
  ASSERT_EQ(bare.Init(pack.model()), 0);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture capture;
  EXPECT_EQ(bare.Forward(kivo_test::SampleInput(x.data(), kHop), &outputs, nullptr), 620);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
  EXPECT_EQ(bare.input_buffer().Buffered(), 0);
  // Text is not samples: its bytes are never read as floats.
  const std::string text = "abc";
  EXPECT_EQ(bare.Forward({Tensor(TensorDims::FromVector({3}), 4, text.data())}, &outputs, nullptr),
            640);
}

TEST(DenoiseModelTest, InitAnswersWhatCanNeverRun) {
  const struct {
    const char* what;
    std::string xml;
    std::string network;
    int status;
  } cases[] = {
      {"model XML that does not parse", "<model><unclosed>", "", 312},
      {"a network that does not load", kivo_test::ModelXml("DenoiseModel", "ferrolin"),
       "1 1 0\nNoSuchLayer x data x\n", 531},
      {"a hop longer than the frame", kivo_test::ModelXml("DenoiseModel", "none", "", "<frame_shift>400</frame_shift>"), "", 611},
      {"an odd frame", kivo_test::ModelXml("DenoiseModel", "none", "", "<fft_len>321</fft_len>"), "", 611},
      {"chunks of frames", kivo_test::ModelXml("DenoiseModel", "none", "", "<chunk_size>4</chunk_size>"), "", 611},
      {"no buffer", kivo_test::ModelXml("DenoiseModel", "none", "", "<buffer_size>0</buffer_size>"), "", 611},
      {"no frame time", kivo_test::ModelXml("DenoiseModel", "none", "", "<tau_frame_shift>0</tau_frame_shift>"), "", 611},
      {"an unknown head padding", kivo_test::ModelXml("DenoiseModel", "none", "", "<pad_type>7</pad_type>"), "", 611},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HeldModelPack pack(c.xml, c.network, std::string(16, '\0'));
    DenoiseModel model;
    kivo_test::LogCapture capture;
    testing::internal::CaptureStdout();  // the runtime's own diagnostics
    EXPECT_EQ(model.Init(pack.model()), c.status);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(capture.Take().empty());
    std::vector<Tensor> outputs;
    const std::vector<float> x(kHop, 0.1f);
    kivo_test::LogCapture again;
    EXPECT_EQ(model.Forward(kivo_test::SampleInput(x.data(), kHop), &outputs, nullptr), 620);
  }
}

}  // namespace
}  // namespace kivo
