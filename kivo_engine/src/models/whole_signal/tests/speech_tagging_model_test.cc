// The speech tagging model: its features against a Kaldi-style filter
// bank written here (espeak-ng speech), the sliding mean across bands kept
// as designed, the unit-norm embedding under all three registry names
// through the engine's C interface, a zero embedding left as it is, the
// defaults, its failures, and the model made from a container file.
#include "kivo_engine/src/models/whole_signal/speech_tagging_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

using kivo_test::FunctionDecoder;

// Tests the tagging model against numbers worked out here in double precision. Audio becomes log
// mel features, a sliding mean is subtracted across the bands, the network is fed the result, and
// its embedding is scaled to unit length. Forward hands out the embedding and then the features,
// so both halves can be checked from one run. Tests of a single half attach a FunctionDecoder with
// a fixed answer; those of the whole path pack a dense network, whose input size must equal bands
// times frames.
std::string TaggingXml(const std::string& params,
                       const std::string& key = "SpeechTaggingAsr073Model",
                       const std::string& decoder = "none") {
  return kivo_test::ModelXml(key, decoder, "speech_tagging_model", params);
}

// White noise with a deviation of 0.1. The seed makes it repeatable, so a test names its signal by
// length and seed.
std::vector<float> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> x(n);
  for (float& v : x) v = g(rng);
  return x;
}

// Kaldi's filter bank in double: frames of 400 samples every 160 (no
// padding), DC removed, pre-emphasis 0.97, the Povey window, a 512-point
// power spectrum, 80 triangles evenly spaced on 1127 ln(1 + f / 700)
// between 20 and 7600 Hz, the log floored at 1e-6; then each frame's mean
// over its bands removed (a window of 300 covers all 80).
std::vector<double> KaldiFbank(const std::vector<float>& x, int* frames) {
  // Only whole frames count: 1360 samples give (1360 - 400) / 160 + 1 = 7, and the 0 to 159
  // samples left over are dropped.
  const int len = 400, hop = 160, nfft = 512, bands = 80;
  *frames = (static_cast<int>(x.size()) - len) / hop + 1;
  auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  // 80 triangles need 82 points, so 81 steps: triangle m spans lo + m * step to lo + (m + 2) *
  // step, and the last one ends at hi.
  const double lo = mel(20.0), hi = mel(7600.0), step = (hi - lo) / (bands + 1);
  std::vector<double> out;
  std::vector<double> frame(len), power(nfft / 2 + 1);
  for (int t = 0; t < *frames; ++t) {
    double mean = 0.0;
    for (int i = 0; i < len; ++i) {
      // Samples are brought to the 16-bit range. The factor adds the same constant to each log and
      // would vanish with the frame mean, but it decides which bands fall under the fixed floor of
      // 1e-6.
      frame[i] = double{x[static_cast<size_t>(t * hop + i)]} * 32768.0;
      mean += frame[i] / len;
    }
    for (double& v : frame) v -= mean;
    // Runs from the end so that frame[i - 1] is still unfiltered; going forwards would subtract
    // values already changed.
    for (int i = len - 1; i > 0; --i) frame[i] -= 0.97 * frame[i - 1];
    // The first sample has no predecessor and uses itself, which leaves 0.03 of it.
    frame[0] -= 0.97 * frame[0];
    for (int i = 0; i < len; ++i) {
      // Dividing by len - 1 makes the window symmetric, with 0 at both ends.
      frame[i] *= std::pow(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (len - 1)), 0.85);
    }
    for (int k = 0; k <= nfft / 2; ++k) {
      double re = 0.0, im = 0.0;
      // The sum stops at 400 samples though the transform has 512 points; the other 112 are zeros
      // and add nothing. The plain sum is slow, but it stays independent of the FFT under test.
      for (int i = 0; i < len; ++i) {
        re += frame[i] * std::cos(2.0 * M_PI * k * i / nfft);
        im -= frame[i] * std::sin(2.0 * M_PI * k * i / nfft);
      }
      power[k] = re * re + im * im;
    }
    std::vector<double> fb(bands, 0.0);
    for (int m = 0; m < bands; ++m) {
      const double left = lo + m * step, centre = left + step, right = centre + step;
      // Bin 256 (8000 Hz) is left out without effect, as the last triangle ends at 7600 Hz.
      for (int k = 0; k < nfft / 2; ++k) {
        const double z = mel(16000.0 * k / nfft);
        if (z > left && z < right) {
          // The weight rises from 0 at left to 1 at centre and falls to 0 at right, linearly in
          // mel and not in Hz.
          fb[m] += power[k] *
                   (z <= centre ? (z - left) / (centre - left) : (right - z) / (right - centre));
        }
      }
      // A band without energy becomes ln(1e-6) = -13.8 instead of minus infinity.
      fb[m] = std::log(std::max(fb[m], 1e-6));
    }
    double frame_mean = 0.0;
    for (double v : fb) frame_mean += v / bands;
    // Stored frame after frame, 80 values each, to match the layout of the model's output 1.
    for (double v : fb) out.push_back(v - frame_mean);
  }
  return out;
}

TEST(SpeechTaggingModelTest, FeaturesEqualAKaldiStyleFbankOnSpeech) {
  std::string why;
  const std::vector<float> x = kivo_test::SpeechAt(16000, &why);
  if (x.empty()) GTEST_SKIP() << why;
  SpeechTaggingModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, TaggingXml("<fft_len>400</fft_len>")), 0);
  // (1, 2, 2) has the norm 3, so the unit-length embedding checked at the end is a third of each
  // value.
  auto decoder = std::make_shared<FunctionDecoder>([](int, const std::vector<float>&) {
    return std::vector<float>{1.0f, 2.0f, 2.0f};
  });
  model.SetDecoder(decoder);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 2u);
  int frames = 0;
  const std::vector<double> expected = KaldiFbank(x, &frames);
  // The network gets bands before frames, while output 1 is read below as frames by bands. Mixing
  // up the two keeps the element count, so the shape is checked on its own.
  EXPECT_EQ(decoder->shapes[0], (std::vector<int64_t>{1, 80, frames}));
  EXPECT_EQ(decoder->names_fed[0], "feature");
  const std::vector<float> y = kivo_test::Values(outputs[1]);
  ASSERT_EQ(y.size(), expected.size());
  // Within 2e-4 wherever a band lies less than 60 dB below its frame's
  // loudest; deeper down, the float transform's rounding (relative to the
  // frame's peak power) shows, so there the bound is 1e-2.
  const double kSixtyDb = std::log(1e6);
  for (int t = 0; t < frames; ++t) {
    const double* f = &expected[static_cast<size_t>(t) * 80];
    // Removing the mean shifts a whole frame equally, so the distance of a band to the loudest one
    // is the same as before.
    const double loudest = *std::max_element(f, f + 80);
    for (int m = 0; m < 80; ++m) {
      const size_t i = static_cast<size_t>(t) * 80 + m;
      ASSERT_NEAR(y[i], expected[i], f[m] > loudest - kSixtyDb ? 2e-4 : 1e-2)
          << "frame " << t << " band " << m;
    }
  }
  EXPECT_EQ(kivo_test::Values(outputs[0]),
            (std::vector<float>{1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}));
}

// The window of row i: cmn rows from i - cmn / 2, moved inside the rows.
TEST(SpeechTaggingModelTest, SlidingMeanWindowsRunAcrossRows) {
  MatrixFloat m(80, 3);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int r = 0; r < 80; ++r) {
    for (int c = 0; c < 3; ++c) m.At(r, c) = u(rng);
  }
  // SlidingMeanSubtract writes in place, while the expected means need the values from before it.
  const MatrixFloat source = m.Clone();
  SpeechTaggingModel::SlidingMeanSubtract(&m, 20);
  // Row 40 averages rows 30 to 49. Row 0 would start at -10 and is moved to 0; row 79 would start
  // at 69 and is moved to 60, the last start that leaves 20 of the 80 rows. Rows 10 and 70 are the
  // first and last whose window needs no move.
  const struct {
    int row, first;
  } windows[] = {{0, 0}, {10, 0}, {11, 1}, {40, 30}, {69, 59}, {70, 60}, {79, 60}};
  for (const auto& w : windows) {
    for (int c = 0; c < 3; ++c) {
      double mean = 0.0;
      for (int r = w.first; r < w.first + 20; ++r) mean += source.At(r, c) / 20.0;
      EXPECT_NEAR(m.At(w.row, c), source.At(w.row, c) - mean, 1e-5) << w.row;
    }
  }
  MatrixFloat one = source.Clone();
  // With a window of 1 each row is its own mean, so nothing is left.
  SpeechTaggingModel::SlidingMeanSubtract(&one, 1);
  for (int r = 0; r < 80; ++r) EXPECT_NEAR(one.At(r, 1), 0.0f, 1e-5f);
}

TEST(SpeechTaggingModelTest, AllThreeNamesAnswerAUnitEmbeddingThroughTheEngine) {
  const std::vector<float> x = Noise(1360, 5);  // (1360 - 400) / 160 + 1 = 7 frames
  // 7 frames of 80 bands make the 560 inputs; another frame count would not fit the network.
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({80 * 7, 12, 5});
  for (const char* name :
       {"SpeechTaggingAsr073Model", "SpeechTaggingAsr079Model", "SpeechTaggingVox133Model"}) {
    SCOPED_TRACE(name);
    const std::string xml = TaggingXml(
        "<fft_len>400</fft_len><input_node_name>data</input_node_name>"
        "<output_node_name>fc2</output_node_name><output_num>2</output_num>",
        name, "ferrolin");
    std::vector<std::vector<float>> outputs;
    ASSERT_EQ(kivo_test::RunThroughEngine(xml, net, "speech_tagging_model", x, &outputs), 0);
    ASSERT_EQ(outputs.size(), 2u);
    ASSERT_EQ(outputs[0].size(), 5u);
    double squares = 0.0;
    for (float v : outputs[0]) squares += double{v} * v;
    // The random network's raw answer has no particular length, so a norm of 1 has to come from
    // the model's scaling.
    EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-6);
    EXPECT_EQ(outputs[1].size(), 7u * 80u);

    const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
    // Built directly, past the registry, so equal outputs show that the name led the engine to the
    // same computation with the same settings.
    SpeechTaggingModel model;
    ASSERT_EQ(model.Init(pack.model()), 0);
    std::vector<Tensor> direct;
    ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &direct, nullptr), 0);
    EXPECT_EQ(outputs[0], kivo_test::Values(direct[0]));
    EXPECT_EQ(outputs[1], kivo_test::Values(direct[1]));
  }
}

TEST(SpeechTaggingModelTest, ZeroEmbeddingStaysZero) {
  SpeechTaggingModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, TaggingXml("<fft_len>400</fft_len>")), 0);
  // Scaling to unit length divides by the norm, here 0; without an exception the values would be 0
  // / 0, which is not a number.
  model.SetDecoder(std::make_shared<FunctionDecoder>(
      [](int, const std::vector<float>&) { return std::vector<float>(4, 0.0f); }));
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(Noise(1360, 6)), &outputs, nullptr), 0);
  EXPECT_EQ(kivo_test::Values(outputs[0]), std::vector<float>(4, 0.0f));
  std::vector<float> embedding;
  // Embed takes features straight in, here 10 values as 2 x 5, skipping the audio half, and must
  // keep the same rule for a zero answer.
  ASSERT_EQ(model.Embed(std::vector<float>(10, 1.0f), 2, 5, &embedding), 0);
  EXPECT_EQ(embedding, std::vector<float>(4, 0.0f));
}

TEST(SpeechTaggingModelTest, DefaultsFrame4000Samples) {
  SpeechTaggingModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, TaggingXml("")), 0);
  auto decoder = std::make_shared<FunctionDecoder>(
      [](int, const std::vector<float>&) { return std::vector<float>{2.0f}; });
  model.SetDecoder(decoder);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(Noise(16000, 7)), &outputs, nullptr), 0);
  // (16000 - 4000) / 160 + 1 = 76 frames; frames of 400 samples, as set in the other tests, would
  // give 98.
  EXPECT_EQ(decoder->shapes[0], (std::vector<int64_t>{1, 80, 76}));
  EXPECT_EQ(kivo_test::Values(outputs[0]), std::vector<float>{1.0f});
}

TEST(SpeechTaggingModelTest, FailuresAndRefusals) {
  const std::vector<float> x = Noise(1360, 8);
  // Each entry changes one setting and leaves the others at their defaults, so the refusal can be
  // put down to that value.
  for (const char* params :
       {"<sample_rate>44100</sample_rate>", "<cmn_window>0</cmn_window>",
        "<frame_shift>0</frame_shift>", "<mel_dim>0</mel_dim>", "<fft_len>4194304</fft_len>"}) {
    SCOPED_TRACE(params);
    SpeechTaggingModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitFromXml(model, TaggingXml(params)), kWholeSignalBadSettings);
  }
  SpeechTaggingModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, TaggingXml("<fft_len>400</fft_len>")), 0);
  std::vector<Tensor> outputs(3);
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kWholeSignalNoDecoder);
  std::vector<float> embedding;
  // The missing decoder is reported even though the features are empty as well.
  EXPECT_EQ(model.Embed({}, 0, 0, &embedding), kWholeSignalNoDecoder);
  auto decoder = std::make_shared<FunctionDecoder>(
      [](int, const std::vector<float>&) { return std::vector<float>{}; });
  model.SetDecoder(decoder);
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kWholeSignalNoInput);
    EXPECT_EQ(log.Take().size(), 1u);
  }
  // A decoder that succeeds without returning values counts as a failed run.
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
  decoder->status = kDecoderForwardFailed;
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
  // The three tensors from the start have given way to two empty ones. The count is the same as
  // after a success, so a caller has to go by the status.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].ElementCount(), 0);
  EXPECT_EQ(outputs[1].ElementCount(), 0);
}

// The from-file constructor's settings stand for model_param: on a random
// network its answer, and what it feeds, are the ones of the model Init
// makes from the same container. A missing file, or settings Init refuses,
// leave it answering 620.
TEST(SpeechTaggingModelTest, FromAContainerFile) {
  // A window of 5 over 16 bands really slides. One wider than the bands would give a single mean
  // per frame, and a wrong cmn_window could go unnoticed.
  const std::string params =
      "<fft_len>400</fft_len><mel_dim>16</mel_dim><cmn_window>5</cmn_window>"
      "<input_node_name>data</input_node_name><output_node_name>fc2</output_node_name>";
  const std::vector<float> x = Noise(1360, 9);  // 7 frames
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({16 * 7, 12, 5});
  const std::string xml = TaggingXml(params, "SpeechTaggingVox133Model", "ferrolin");
  // The file's own model_param differs in the settings the constructor
  // takes, so a constructor that read them instead of its arguments fails.
  const std::string sealed = TaggingXml(
      "<fft_len>320</fft_len><mel_dim>12</mel_dim><cmn_window>9</cmn_window>"
      "<fmax>5000</fmax><input_node_name>sealed_in</input_node_name>"
      "<output_node_name>sealed_out</output_node_name>",
      "SpeechTaggingVox133Model", "ferrolin");
  const std::string path = kivo_test::WriteContainerFile("speech_tagging.model", sealed, net);
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  SpeechTaggingModel by_init;
  ASSERT_EQ(by_init.Init(pack.model()), 0);
  // Dither 0 keeps the two models comparable, as random noise would make their features differ.
  // The lambda below refers to this object, so it must outlive the calls of make.
  const FrameOptions kaldi(0.0f, 0.97f, true, 4, 0.0f);
  const auto make = [&kaldi](const std::string& at, int cmn_window) {
    // The arguments are positional and must repeat params above: 16 bands, the node names, and
    // cmn_window at the end.
    return std::make_unique<SpeechTaggingModel>(400, 160, 400, 16000, 16, 20.0f, 7600.0f, 2, false,
                                                false, kaldi, at, "data", "fc2", cmn_window);
  };
  kivo_test::ExpectSameAnswers(*make(path, 5), by_init, x);
  kivo_test::LogCapture log;
  // The constructor reports nothing itself; both a failed load and a refused setting surface as a
  // missing decoder at Forward.
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path + ".missing", 5), x), kWholeSignalNoDecoder);
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path, 0), x), kWholeSignalNoDecoder)
      << "no sliding mean window";
}

}  // namespace
}  // namespace kivo
