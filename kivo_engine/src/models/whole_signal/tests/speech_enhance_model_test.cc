// "SpeechEnhanceModel": the chunks it feeds the network, an all-ones mask
// (and magnitudes passed through unmasked) giving the input back sample for
// sample at any length and chunk count, the default settings running, the
// settings Init refuses, short and failed network answers, a run through
// the engine's C interface on an all-ones network, and the model made from
// a container file.
#include "kivo_engine/src/models/whole_signal/speech_enhance_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

using kivo_test::FunctionDecoder;

// Checks the enhancement model mostly by identity: if the network answers with the magnitudes it
// was given, or with a mask of ones under mul_mag, the samples that come out must match those that
// went in. A slip in the framing, the chunk seams, the padding or the final length then shows as a
// sample error. Samples become frames, frames become chunks of chunk_size, the decoder runs once
// per chunk, and the answers are joined into one output signal. The settings depend on each other:
// input_dims must hold chunk_size times fft_len / 2 + 1 values, here 4 x 33.
constexpr char kSmall[] =
    "<fft_len>64</fft_len><frame_shift>32</frame_shift><window_len>64</window_len>"
    "<chunk_size>4</chunk_size><input_dims>1 4 33</input_dims>";

// Without mul_mag the network's answer is taken as the magnitudes themselves; with it, the answer
// multiplies the input's magnitudes. The default "none" leaves the decoder to the test.
std::string EnhanceXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("SpeechEnhanceModel", decoder, "speech_enhance_model", params);
}

// A slow sine (about 483 samples per period) plus noise. The noise spreads energy over the
// spectrum, which the check for non-zero magnitudes relies on, and the sum stays within 0.6.
std::vector<float> Signal(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.2f, 0.2f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.4f * std::sin(0.013f * static_cast<float>(i)) + u(rng);
  return x;
}

// As many ones as values fed, since an answer shorter than the chunk counts as a failure.
std::vector<float> Ones(int, const std::vector<float>& in) {
  return std::vector<float>(in.size(), 1.0f);
}

// y is x, sample for sample.
void ExpectInputBack(const std::vector<float>& y, const std::vector<float>& x) {
  // A fatal check leaves this helper, not the calling test; it keeps the loop from reading past
  // the end of y.
  ASSERT_EQ(y.size(), x.size());
  double worst = 0.0;
  size_t at = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double d = std::fabs(double{y[i]} - x[i]);
    // Keeping the largest error gives one message with its place instead of one per bad sample.
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LT(worst, 1e-4) << "at sample " << at << " of " << x.size();
}

TEST(SpeechEnhanceModelTest, DefaultSettingsRunChunksOfThreeHundredFrames) {
  // 299 hops and 37 samples with centred frames: 300 frames, chunks of 128,
  // 128 and 44, the input_dims left to their default.
  const std::vector<float> x = Signal(299 * 512 + 37, 1);
  for (bool mask : {true, false}) {
    SCOPED_TRACE(mask);
    SpeechEnhanceModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(mask ? "<mul_mag>true</mul_mag>" : "")),
              0);
    // An empty Map makes FunctionDecoder hand back its input, which is the unmasked case.
    auto decoder = std::make_shared<FunctionDecoder>(mask ? FunctionDecoder::Map(Ones) : nullptr);
    model.SetDecoder(decoder);
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
    ASSERT_EQ(decoder->shapes.size(), 3u);
    // The last chunk holds 44 frames but is fed as 128, the other 84 being padding, so the network
    // sees one input size throughout.
    for (const auto& shape : decoder->shapes) EXPECT_EQ(shape, (std::vector<int64_t>{1, 128, 513}));
    EXPECT_EQ(decoder->names_fed[0], "spec_feature");
    ASSERT_EQ(outputs.size(), 1u);
    // The signal is 153125 samples long, no multiple of the hop; the 37 beyond the last full hop
    // must come back too.
    ExpectInputBack(kivo_test::Values(outputs[0]), x);
  }
}

// Any length, one chunk or many, a seam at any frame: the input comes back.
TEST(SpeechEnhanceModelTest, InputComesBackAtAnyLengthAndChunkCount) {
  struct Case {
    size_t samples;
    int chunk;
    int pad_type;
  };
  // The lengths cover one sample, less than a hop, a whole number of hops and uneven remainders.
  // The chunks go from a single frame, where each frame boundary is a seam, to 64 frames, more
  // than 1000 samples fill at a hop of 32.
  for (const Case& c : {Case{1, 4, 0}, Case{31, 4, 0}, Case{32 * 10, 4, 0}, Case{333, 4, 1},
                        Case{1000, 7, 0}, Case{1000, 1, 1}, Case{1000, 64, 0}}) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, chunks of " << c.chunk
                                    << ", pad_type " << c.pad_type);
    const int bins = 33;
    // input_dims is built from the case because Init refuses dimensions that do not match the
    // chunk: 7 frames need 1 x 7 x 33.
    const std::string params =
        "<fft_len>64</fft_len><frame_shift>32</frame_shift><window_len>64</window_len>"
        "<pad_type>" + std::to_string(c.pad_type) + "</pad_type><chunk_size>" +
        std::to_string(c.chunk) + "</chunk_size><input_dims>1 " + std::to_string(c.chunk) + " " +
        std::to_string(bins) + "</input_dims>";
    SpeechEnhanceModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(params)), 0);
    model.SetDecoder(std::make_shared<FunctionDecoder>());
    const std::vector<float> x = Signal(c.samples, 7);
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
    ASSERT_EQ(outputs.size(), 1u);
    ExpectInputBack(kivo_test::Values(outputs[0]), x);
  }
}

TEST(SpeechEnhanceModelTest, LastChunkIsPaddedWithZeroFrames) {
  SpeechEnhanceModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(kSmall)), 0);
  std::vector<std::vector<float>> fed;
  // Answering with the input keeps the run valid while copies of the chunks are collected.
  model.SetDecoder(std::make_shared<FunctionDecoder>([&fed](int, const std::vector<float>& in) {
    fed.push_back(in);
    return in;
  }));
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(Signal(320, 2)), &outputs, nullptr), 0);
  ASSERT_EQ(fed.size(), 3u);  // 11 frames: 4, 4, 3
  for (size_t i = 0; i < fed[2].size(); ++i) {
    // Frames lie one after another, 33 bins each: values 0 to 98 belong to the three real frames,
    // 99 to 131 to the padding frame.
    if (i < 3 * 33) {
      EXPECT_GT(fed[2][i], 0.0f) << i;
    } else {
      EXPECT_EQ(fed[2][i], 0.0f) << i;
    }
  }
  // The padding frame does not lengthen the output: 12 frames are fed, 320 samples come back.
  EXPECT_EQ(outputs[0].ElementCount(), 320);
}

TEST(SpeechEnhanceModelTest, InitRefusesUnusableSettings) {
  // The first entry is one bin short of 513. The second has the right product, since -128 x -513
  // is also 65664, so the signs must be looked at. In the others input_dims agrees with the
  // settings (63 / 2 + 1 = 32, 4194304 / 2 + 1 = 2097153, 65536 / 2 + 1 = 32769), which leaves the
  // odd FFT length, the zero chunk, the zero hop or the sheer size as the reason to refuse.
  for (const char* params :
       {"<input_dims>1 128 512</input_dims>", "<input_dims>1 -128 -513</input_dims>",
        "<fft_len>63</fft_len><input_dims>1 128 32</input_dims>",
        "<chunk_size>0</chunk_size><input_dims>0</input_dims>",
        "<frame_shift>0</frame_shift><input_dims>1 128 513</input_dims>",
        "<fft_len>4194304</fft_len><window_len>4194304</window_len><chunk_size>1</chunk_size>"
        "<input_dims>2097153</input_dims>",
        "<fft_len>65536</fft_len><window_len>65536</window_len><chunk_size>4096</chunk_size>"
        "<input_dims>4096 32769</input_dims>"}) {
    SCOPED_TRACE(params);
    SpeechEnhanceModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitFromXml(model, EnhanceXml(params)), kWholeSignalBadSettings);
    // The status alone is not enough: a refusal must also leave a log record.
    EXPECT_FALSE(log.Take().empty());
  }
}

TEST(SpeechEnhanceModelTest, ShortOrFailedNetworkAnswers) {
  const std::vector<float> x = Signal(320, 3);
  {
    SpeechEnhanceModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(kSmall)), 0);
    model.SetDecoder(std::make_shared<FunctionDecoder>([](int run, const std::vector<float>& in) {
      // The first chunk gets a full answer; the second gets 10 values where 4 x 33 = 132 are
      // needed.
      return run == 0 ? in : std::vector<float>(in.begin(), in.begin() + 10);
    }));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
    EXPECT_EQ(log.Take().size(), 1u);
    ASSERT_EQ(outputs.size(), 1u);
    // What the first chunk gave is kept: its 4 frames span 3 hops of 32 from the first centre to
    // the last, so 96 samples are out when the second run fails.
    EXPECT_EQ(outputs[0].ElementCount(), 3 * 32);
  }
  {
    SpeechEnhanceModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(kSmall)), 0);
    auto decoder = std::make_shared<FunctionDecoder>();
    decoder->status = kDecoderForwardFailed;
    // Run 0 still succeeds, so the failure strikes at the same chunk as above and the output must
    // end at the same place.
    decoder->fail_from = 1;
    model.SetDecoder(decoder);
    std::vector<Tensor> outputs;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 3 * 32);
  }
}

TEST(SpeechEnhanceModelTest, MissingDecoderOrInput) {
  SpeechEnhanceModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, EnhanceXml(kSmall)), 0);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(Signal(320, 4)), &outputs, nullptr),
              kWholeSignalNoDecoder);
    const auto records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    // The text is compared whole, newline included, so rewording the model's message breaks this
    // test.
    EXPECT_EQ(records[0].body, "Null predict handle.\n");
  }
  model.SetDecoder(std::make_shared<FunctionDecoder>());
  kivo_test::LogCapture log;
  EXPECT_EQ(model.Forward({}, &outputs, nullptr), kWholeSignalNoInput);
  const auto records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, "Invalid input num: 0, required at least one input.\n");
  // Neither refusal may leave an output behind.
  EXPECT_TRUE(outputs.empty());
  // An empty signal: no frame, no chunk, an empty output.
  EXPECT_EQ(model.Forward(kivo_test::FloatInput({}), &outputs, nullptr), 0);
  // Even with no samples there is one output tensor, so outputs[0] can be read after a success.
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ElementCount(), 0);
}

TEST(SpeechEnhanceModelTest, RunsThroughTheEngineInterface) {
  // The network answers 1 for each of its 132 outputs, which under mul_mag is a mask of ones. It
  // has a single layer, hence the output node fc1.
  const kivo_test::DenseNetwork net = kivo_test::MakeConstantNetwork(4 * 33, 4 * 33, 1.0f);
  const std::string xml =
      EnhanceXml(std::string(kSmall) +
                     "<mul_mag>true</mul_mag><input_node_name>data</input_node_name>"
                     "<output_node_name>fc1</output_node_name>",
                 "ferrolin");
  // 320 samples make 11 frames, so the network runs three times and the chunk seams are crossed on
  // this route too.
  const std::vector<float> x = Signal(32 * 10, 5);
  std::vector<std::vector<float>> outputs;
  ASSERT_EQ(kivo_test::RunThroughEngine(xml, net, "speech_enhance_model", x, &outputs), 0);
  ASSERT_EQ(outputs.size(), 1u);

  // The pack comes before the model so that it is destroyed after it.
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  SpeechEnhanceModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  std::vector<Tensor> direct;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &direct, nullptr), 0);
  EXPECT_EQ(outputs[0], kivo_test::Values(direct[0]));
  ExpectInputBack(outputs[0], x);
}

// The from-file constructor's settings stand for model_param: on a random
// network its answer is the one of the model Init makes from the same
// container. A missing file, or settings Init refuses, leave it answering
// 620.
TEST(SpeechEnhanceModelTest, FromAContainerFile) {
  // Random weights do not return the input, so a wrong setting changes the answer instead of being
  // hidden by the identity the other tests use.
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({4 * 33, 4 * 33});
  const std::string xml = EnhanceXml(std::string(kSmall) +
                                         "<input_node_name>data</input_node_name>"
                                         "<output_node_name>fc1</output_node_name>",
                                     "ferrolin");
  // The file's own model_param differs in every setting the constructor
  // takes, so a constructor that read them instead of its arguments fails.
  const std::string sealed = EnhanceXml(
      "<fft_len>128</fft_len><frame_shift>16</frame_shift><window_len>96</window_len>"
      "<chunk_size>2</chunk_size><input_dims>1 2 65</input_dims><mul_mag>true</mul_mag>"
      "<pad_type>1</pad_type><input_node_name>sealed_in</input_node_name>"
      "<output_node_name>sealed_out</output_node_name>",
      "ferrolin");
  const std::string path = kivo_test::WriteContainerFile("enhance.model", sealed, net);
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  SpeechEnhanceModel by_init;
  ASSERT_EQ(by_init.Init(pack.model()), 0);
  // input_dims stays 1 x 4 x 33 whatever the chunk, so chunk 4 fits its 132 values and chunk 5,
  // needing 165, does not.
  const auto make = [](const std::string& at, int chunk) {
    return std::make_unique<SpeechEnhanceModel>(at, 64, 32, 0, 0, 1, chunk,
                                                std::vector<int>{1, 4, 33}, "data", "fc1");
  };
  const std::vector<float> x = Signal(32 * 10, 6);
  kivo_test::ExpectSameAnswers(*make(path, 4), by_init, x);
  kivo_test::LogCapture log;
  // The constructor cannot return a status; the failure appears when Forward finds no decoder.
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path + ".missing", 4), x), kWholeSignalNoDecoder);
  EXPECT_EQ(kivo_test::ForwardStatus(*make(path, 5), x), kWholeSignalNoDecoder)
      << "input_dims that do not hold a chunk";
}

}  // namespace
}  // namespace kivo
