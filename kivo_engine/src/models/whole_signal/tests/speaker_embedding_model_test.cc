// "SpeakerEmbeddingModel": the decibel features with top_db against the
// test's own formula on espeak-ng speech, the per-band normalisation, the
// swapped length keys, the Kaldi framing only with all three of its keys,
// its failures, a run through the engine's C interface, and the model made
// from a container file.
#include "kivo_engine/src/models/whole_signal/speaker_embedding_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

using kivo_test::FunctionDecoder;

// Drives the speaker model from settings written as XML and checks what it hands back: output 0 is
// the embedding, output 1 the features it fed. The earlier tests attach a FunctionDecoder whose
// answer is fixed in the test, so the features can be judged without a network; the last two pack
// a small dense network and let the model load it. A working run goes Init, decoder, Forward; with
// a packed network, Init brings the decoder itself.
constexpr char kSmall[] = "<fft_len>400</fft_len><window_len>512</window_len><mel_dim>40</mel_dim>";

// With the decoder "none" the model comes up without a network, and Forward answers
// kWholeSignalNoDecoder until SetDecoder supplies one; "ferrolin" goes with a network packed
// beside the XML.
std::string SpeakerXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("SpeakerEmbeddingModel", decoder, "speaker_embedding_model", params);
}

// The level swings between 0 and 2 times its base over about 6283 samples (2 pi / 0.001), so band
// energies change from frame to frame and a normalisation has something to remove. The seed makes
// the signal repeatable.
std::vector<float> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = g(rng) * (1.0f + std::sin(0.001f * static_cast<float>(i)));
  return x;
}

// Output 1 (T x M) of one Forward with an embedding of four values.
std::vector<float> FeaturesOf(const std::string& params, const std::vector<float>& x,
                              std::vector<int64_t>* shape = nullptr) {
  // EXPECT rather than ASSERT throughout, because gtest's fatal checks need a function returning
  // void. Without the two outputs the result is an empty vector, so callers check its size before
  // they index it.
  SpeakerEmbeddingModel model;
  EXPECT_EQ(kivo_test::InitFromXml(model, SpeakerXml(params)), 0);
  auto decoder = std::make_shared<FunctionDecoder>([](int, const std::vector<float>&) {
    return std::vector<float>{3.0f, 4.0f, 0.0f, 1.0f};
  });
  model.SetDecoder(decoder);
  std::vector<Tensor> outputs;
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
  if (outputs.size() != 2u || decoder->shapes.empty()) return {};
  // The norm of (3, 4, 0, 1) is sqrt(26), so getting the values back unchanged also shows that
  // this model does not scale its embedding to unit length.
  EXPECT_EQ(kivo_test::Values(outputs[0]), (std::vector<float>{3.0f, 4.0f, 0.0f, 1.0f}));
  if (shape != nullptr) *shape = decoder->shapes[0];
  return kivo_test::Values(outputs[1]);
}

TEST(SpeakerEmbeddingModelTest, DecibelsWithTopDbMatchTheFormulaOnSpeech) {
  std::string why;
  const std::vector<float> x = kivo_test::SpeechAt(16000, &why);
  if (x.empty()) GTEST_SKIP() << why;
  const int top_db = 50;
  // Mean removal is on by default and would shift each band by its own amount, so it is switched
  // off to compare plain decibels. The 50 in the XML has to stay equal to top_db above.
  const std::vector<float> y =
      FeaturesOf(std::string(kSmall) + "<mean_norm>false</mean_norm><top_db>50</top_db>", x);
  // Mel powers of the same framing (FFT length 512, window 400).
  SpectrumProcessor spectrum(512, 160, 400, 2, 4);
  spectrum.Process(x.data(), static_cast<int>(x.size()));
  // Magnitudes are squared into powers before the mel filters sum them; the clone leaves the
  // processor's own matrix as it was.
  MatrixFloat power = spectrum.Output().Clone();
  for (int64_t t = 0; t < power.NumRows(); ++t) {
    for (int64_t b = 0; b < power.NumCols(); ++b) power.At(t, b) *= power.At(t, b);
  }
  MelSpectrum mel(16000, 512, 160, 400, 2, 4, 40, 20.0f, 7600.0f, 2, false, false);
  mel.Compute(power);
  const MatrixFloat& e = mel.Output();
  ASSERT_EQ(y.size(), static_cast<size_t>(e.NumRows() * 40));
  // The peak is taken over the whole signal, not per frame. Starting at -128 is low enough, since
  // the 1e-10 floor keeps the values at -100 dB or above.
  double peak = -128.0;
  for (int64_t t = 0; t < e.NumRows(); ++t) {
    for (int m = 0; m < 40; ++m) {
      peak = std::max(peak, 10.0 * std::log10(std::max<double>(e.At(t, m), 1e-10)));
    }
  }
  int clipped = 0;
  for (int64_t t = 0; t < e.NumRows(); ++t) {
    for (int m = 0; m < 40; ++m) {
      const double db = 10.0 * std::log10(std::max<double>(e.At(t, m), 1e-10));
      // With a peak of 20 dB the limit is -30 dB: a band at -45 dB is raised to -30, one at -10 dB
      // stays.
      const double expected = std::max(db, peak - top_db);
      clipped += db < peak - top_db ? 1 : 0;
      ASSERT_NEAR(y[static_cast<size_t>(t * 40 + m)], expected, 1e-3) << t << " " << m;
    }
  }
  // Without a clipped value the comparison would pass even if top_db were ignored.
  EXPECT_GT(clipped, 0);
}

TEST(SpeakerEmbeddingModelTest, PerBandNormalisation) {
  const std::vector<float> x = Noise(16000, 1);
  for (bool std_norm : {false, true}) {
    SCOPED_TRACE(std_norm);
    std::vector<int64_t> shape;
    const std::vector<float> y =
        FeaturesOf(std::string(kSmall) + (std_norm ? "<std_norm>true</std_norm>" : ""), x, &shape);
    // "window_len" 512 is the frame (FFT) length, "fft_len" 400 the window:
    // pad_type 2 frames 512 samples every 160, (16000 - 512) / 160 + 1.
    ASSERT_EQ(shape, (std::vector<int64_t>{1, 97, 40}));
    ASSERT_EQ(y.size(), 97u * 40u);
    for (int m = 0; m < 40; ++m) {
      double sum = 0.0, squares = 0.0;
      // Features are stored frame after frame: band m of frame t sits at t * 40 + m, so this walks
      // one band through time.
      for (int t = 0; t < 97; ++t) sum += y[static_cast<size_t>(t) * 40 + m];
      const double mean = sum / 97;
      for (int t = 0; t < 97; ++t) {
        const double d = y[static_cast<size_t>(t) * 40 + m] - mean;
        squares += d * d;
      }
      EXPECT_NEAR(mean, 0.0, 1e-4) << m;
      if (std_norm) {
        // The divisor is the 97 frames, not 96. A model dividing by 96 would give sqrt(96 / 97) =
        // 0.9948 here, well outside the tolerance.
        EXPECT_NEAR(std::sqrt(squares / 97), 1.0, 1e-4) << m;
      }
    }
  }
  // A constant band keeps the 1e-10 floor of its deviation: no non-number.
  const std::vector<float> silence(16000, 0.0f);
  // Exact zeros are asked for because the division magnifies whatever is left: a remainder of 1e-8
  // over a deviation of 1e-10 would come out as 100.
  for (float v : FeaturesOf(std::string(kSmall) + "<std_norm>true</std_norm>", silence)) {
    ASSERT_EQ(v, 0.0f);
  }
}

TEST(SpeakerEmbeddingModelTest, KaldiFramingNeedsAllThreeKeys) {
  const std::vector<float> x = Noise(8000, 2);
  const std::vector<float> plain = FeaturesOf(kSmall, x);
  const std::string two = "<dither>0</dither><preemph_coeff>0.97</preemph_coeff>";
  // Two of the three keys must change nothing, bit for bit. Dither 0 adds no random noise, so runs
  // can be compared exactly.
  EXPECT_EQ(FeaturesOf(std::string(kSmall) + two, x), plain);
  const std::vector<float> kaldi =
      FeaturesOf(std::string(kSmall) + two + "<remove_dc_offset>true</remove_dc_offset>", x);
  // An empty result would also differ from plain, so the features have to be there before the
  // inequality means anything.
  ASSERT_FALSE(kaldi.empty());
  EXPECT_NE(kaldi, plain);
}

TEST(SpeakerEmbeddingModelTest, FailuresAndRefusals) {
  const std::vector<float> x = Noise(8000, 3);
  {
    SpeakerEmbeddingModel model;
    EXPECT_EQ(kivo_test::InitFromXml(model, SpeakerXml("<sample_rate>8000</sample_rate>")),
              kWholeSignalBadSettings);
    // A decoder attached after a refused Init does not revive the model: Forward still reports
    // that it has none.
    model.SetDecoder(std::make_shared<FunctionDecoder>());
    std::vector<Tensor> outputs;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kWholeSignalNoDecoder);
  }
  // The sets cover a zero hop, no mel band, an odd FFT length of 511 and an FFT length of 2^22.
  for (const char* params : {"<frame_shift>0</frame_shift>", "<mel_dim>0</mel_dim>",
                             "<fft_len>400</fft_len><window_len>511</window_len>",
                             "<fft_len>400</fft_len><window_len>4194304</window_len>"}) {
    SCOPED_TRACE(params);
    SpeakerEmbeddingModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitFromXml(model, SpeakerXml(params)), kWholeSignalBadSettings);
  }
  SpeakerEmbeddingModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, SpeakerXml(kSmall)), 0);
  // Three tensors to start with, so the size check at the end can tell an untouched vector from
  // one that was cleared or refilled with two.
  std::vector<Tensor> outputs(3);
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kWholeSignalNoDecoder);
  // This decoder succeeds but returns no values; the model has to treat the empty embedding as a
  // failed run.
  auto decoder = std::make_shared<FunctionDecoder>(
      [](int, const std::vector<float>&) { return std::vector<float>{}; });
  model.SetDecoder(decoder);
  {
    kivo_test::LogCapture log;
    // The decoder is in place by now, so it is the empty input list that gets refused, with one
    // log record.
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kWholeSignalNoInput);
    EXPECT_EQ(log.Take().size(), 1u);
  }
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
    EXPECT_EQ(log.Take().size(), 1u);
  }
  // From here the decoder itself reports failure, and Forward answers with the same code as for
  // the empty embedding.
  decoder->status = kDecoderForwardFailed;
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
  EXPECT_EQ(outputs.size(), 3u);  // untouched
}

TEST(SpeakerEmbeddingModelTest, RunsThroughTheEngineInterface) {
  const std::vector<float> x = Noise(2112, 4);  // (2112 - 512) / 160 + 1 = 11 frames
  const std::string xml = SpeakerXml(
      "<fft_len>400</fft_len><window_len>512</window_len><mel_dim>8</mel_dim>"
      "<input_node_name>data</input_node_name><output_node_name>fc2</output_node_name>"
      "<output_num>2</output_num>",
      "ferrolin");
  // The dense network takes a fixed number of inputs, so 11 frames of 8 bands must make exactly
  // 88. The sizes 88, 16, 6 give two layers, and the second one's output is the fc2 named in the
  // XML.
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({11 * 8, 16, 6});
  std::vector<std::vector<float>> outputs;
  ASSERT_EQ(kivo_test::RunThroughEngine(xml, net, "speaker_embedding_model", x, &outputs), 0);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].size(), 6u);
  EXPECT_EQ(outputs[1].size(), 88u);

  // Declared before the model, so the pack is destroyed after it.
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  SpeakerEmbeddingModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  std::vector<Tensor> direct;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &direct, nullptr), 0);
  ASSERT_EQ(direct.size(), 2u);
  // Both routes should do the same arithmetic on the same samples, hence equality without a
  // tolerance.
  EXPECT_EQ(outputs[0], kivo_test::Values(direct[0]));
  EXPECT_EQ(outputs[1], kivo_test::Values(direct[1]));
  // Recomputing the embedding from output 1 ties the two outputs together: the features handed out
  // must be those the network was fed.
  const std::vector<double> reference = net.Reference(outputs[1]);
  for (size_t i = 0; i < reference.size(); ++i) {
    // Relative above 1, absolute below: a reference of 50 allows 5e-4, one of 0.2 allows 1e-5.
    EXPECT_NEAR(outputs[0][i], reference[i], 1e-5 * std::max(1.0, std::fabs(reference[i])));
  }
}

// The from-file constructor's settings stand for model_param (Kaldi
// framing given as a record): on a random network its answer, and what it
// feeds, are the ones of the model Init makes from the same container. A
// missing file, or settings Init refuses, leave it answering 620.
TEST(SpeakerEmbeddingModelTest, FromAContainerFile) {
  const std::string params =
      "<fft_len>400</fft_len><window_len>512</window_len><mel_dim>8</mel_dim>"
      "<dither>0</dither><preemph_coeff>0.97</preemph_coeff>"
      "<remove_dc_offset>true</remove_dc_offset><top_db>60</top_db>"
      "<input_node_name>data</input_node_name><output_node_name>fc2</output_node_name>";
  const std::vector<float> x = Noise(2112, 5);
  // The network's input size must be known before it is built, so a probe with the same settings
  // first counts the values it feeds. The check on zero stops the test before a network without
  // inputs is made.
  SpeakerEmbeddingModel probe;
  const int64_t fed = kivo_test::FedValues(probe, SpeakerXml(params), x);
  ASSERT_GT(fed, 0);
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({static_cast<int>(fed), 16, 6});
  const std::string xml = SpeakerXml(params, "ferrolin");
  // The file's own model_param differs in the settings the constructor
  // takes, so a constructor that read them instead of its arguments fails.
  const std::string sealed = SpeakerXml(
      "<fft_len>320</fft_len><window_len>1024</window_len><mel_dim>12</mel_dim>"
      "<top_db>30</top_db><fmax>5000</fmax><input_node_name>sealed_in</input_node_name>"
      "<output_node_name>sealed_out</output_node_name>",
      "ferrolin");
  const std::string path = kivo_test::WriteContainerFile("speaker.model", sealed, net);
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  SpeakerEmbeddingModel by_init;
  ASSERT_EQ(by_init.Init(pack.model()), 0);
  // The first three values repeat dither, preemph_coeff and remove_dc_offset from the XML. The
  // lambda below holds this by reference, so it must outlive the calls of make.
  const FrameOptions kaldi(0.0f, 0.97f, true, 4, 0.0f);
  const auto make = [&kaldi](const std::string& at, int mel_dim) {
    // The arguments are positional: 512 (window_len in the XML) comes before 400 (fft_len), and 60
    // is the top_db. They must follow params above, or the two models differ.
    return std::make_unique<SpeakerEmbeddingModel>(at, 512, 400, 160, 16000, mel_dim, 7600.0f,
                                                   20.0f, false, false, true, false, 1.0f, 60,
                                                   1.0f, 2, 4, 2, 0, "data", "fc2", &kaldi);
  };
  kivo_test::ExpectSameAnswers(*make(path, 8), by_init, x);
  kivo_test::LogCapture log;
  // A constructor has no status to return, so a failed load shows up at Forward.
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path + ".missing", 8), x), kWholeSignalNoDecoder);
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path, 0), x), kWholeSignalNoDecoder) << "no mel band";
}

}  // namespace
}  // namespace kivo
