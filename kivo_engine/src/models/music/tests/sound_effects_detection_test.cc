// "SoundEffectsDetection": its keys, the opening answers, the centring of a
// short clip, the zero frames up to min_spec_len, the raw first output, and
// a generated network run through the engine's C interface.
#include "kivo_engine/src/models/music/sound_effects_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

constexpr int kMelDim = 28;
constexpr int kMinFrames = 180;

std::string SedXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("SoundEffectsDetection", decoder, "sed_model", params);
}

int InitWith(SoundEffectsDetection& model, const std::string& xml) {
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

std::vector<float> Tone(size_t n, float hz = 440.0f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.5f * std::sin(2.0f * 3.14159265f * hz * i / 22050.0f);
  return x;
}

// The default front end's log-mel frames of `x`, frame after frame.
std::vector<float> DefaultMel(const std::vector<float>& x) {
  const MelConfig config(kMelDim, 0.00001f, 10.0f / std::log(10.0f), 1.0f, 0.0, 0.0f, 11050.0f,
                         false, 0, true, true, false, true);
  MelFeature mel(1024, 512, 1024, 2, 1, 22050, config);
  mel.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat m = mel.GetOutput();
  std::vector<float> out(static_cast<size_t>(m.NumRows() * m.NumCols()));
  if (!out.empty()) m.WriteToBuffer(out.data());
  return out;
}

// The sum of the magnitudes of output j's terms: float accumulation of
// decibel-sized inputs cancels, so the tolerance follows the terms.
double TermScale(const kivo_test::DenseLayer& l, const std::vector<float>& x, size_t j) {
  double s = std::fabs(l.b[j]);
  for (int k = 0; k < l.in; ++k) {
    s += std::fabs(double{l.w[j * static_cast<size_t>(l.in) + k]} * x[static_cast<size_t>(k)]);
  }
  return s;
}

struct Scripted {
  explicit Scripted(const std::string& params = "") {
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, SedXml(params)), 0);
    model.SetDecoder(decoder);
  }
  SoundEffectsDetection model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(SoundEffectsDetectionTest, InitReadsItsKeysAndTheirDefaults) {
  SoundEffectsDetection model;
  EXPECT_EQ(model.min_spec_len(), 0);
  ASSERT_EQ(InitWith(model, SedXml("")), 0);
  EXPECT_EQ(model.frame_settings().fft_len, 1024);
  EXPECT_EQ(model.frame_settings().pad_type, 2);
  EXPECT_EQ(model.frame_settings().frame_shift, 512);
  EXPECT_EQ(model.frame_settings().window_len, 1024);
  EXPECT_EQ(model.frame_settings().window_type, 1);
  EXPECT_EQ(model.frame_settings().sample_rate, 22050);
  EXPECT_EQ(model.min_spec_len(), kMinFrames);
  EXPECT_EQ(model.mel_config().mel_dim, kMelDim);
  EXPECT_EQ(model.mel_config().fmax, 11050.0f);
  EXPECT_EQ(model.mel_config().alpha, 10.0f / std::log(10.0f));
  EXPECT_EQ(model.mel_config().epsilon, 0.0);
  EXPECT_TRUE(model.mel_config().mel_use_log);
  EXPECT_EQ(model.input_node_names(),
            (std::vector<std::string>{SoundEffectsDetection::kDefaultInputNode}));
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"output"}));

  ASSERT_EQ(InitWith(model, SedXml("<fft_len>2048</fft_len><min_spec_len>50</min_spec_len>"
                                   "<output_node_name> a  b </output_node_name>"
                                   "<input_node_name> </input_node_name>")),
            0);
  EXPECT_EQ(model.frame_settings().window_len, 2048) << "window_len follows fft_len";
  EXPECT_EQ(model.min_spec_len(), 50);
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(model.input_node_names(),
            (std::vector<std::string>{SoundEffectsDetection::kDefaultInputNode}));
}

// From a file holding a plain pack: the arguments are the settings. An
// unreadable file leaves all but the mel settings at 0 and answers 620.
TEST(SoundEffectsDetectionTest, FromFile) {
  const kivo_test::DenseNetwork net = kivo_test::MakeConstantNetwork(50 * 8, 2, 0.5f);
  const std::string path = kivo_test::ScratchFile("sed_model.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << kivo_test::BuildModelString(SedXml("", "ferrolin"), net.description, net.weights);
  }
  kivo_test::LogCapture quiet;
  SoundEffectsDetection model(path, 512, 256, 0, 2, 1, 16000, 8, 50, {"data"}, {net.output},
                              0.00001f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  ASSERT_NE(model.decoder(), nullptr);
  EXPECT_EQ(model.frame_settings().window_len, 512) << "0 means fft_len";
  EXPECT_EQ(model.min_spec_len(), 50);
  EXPECT_EQ(model.mel_config().mel_dim, 8);
  const std::vector<float> x = Tone(4000);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(std::vector<float>(outputs[0].FloatData(), outputs[0].FloatData() + 2),
            (std::vector<float>{0.5f, 0.5f}));

  SoundEffectsDetection absent(kivo_test::ScratchFile("absent.bin"), 512, 256, 0, 2, 1, 16000, 8,
                               50, {"data"}, {"fc1"}, 0.00001f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(absent.decoder(), nullptr);
  EXPECT_EQ(absent.min_spec_len(), 0);
  EXPECT_EQ(absent.frame_settings().fft_len, 0);
  EXPECT_EQ(absent.mel_config().mel_dim, 8);
  EXPECT_EQ(absent.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
}

// No decoder: 620 with its line. No input at all: 640, the network not run
// and nothing thrown.
TEST(SoundEffectsDetectionTest, OpeningAnswers) {
  const std::vector<float> x = Tone(2048);
  std::vector<Tensor> outputs;
  {
    SoundEffectsDetection bare;
    kivo_test::LogCapture log;
    EXPECT_EQ(bare.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"Null predict handle.\n"}));
  }
  Scripted s;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(),
            (std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"}));
  EXPECT_TRUE(s.decoder->calls().empty());
}

// A clip shorter than the window is centred in it: 100 samples sit at 462 to
// 561 of 1024, one frame, sent as 180 frames with 179 zero frames behind.
TEST(SoundEffectsDetectionTest, AShortClipIsCentredAndPaddedTo180Frames) {
  Scripted s;
  const std::vector<float> x = Tone(100);
  std::vector<float> centred(1024, 0.0f);
  std::copy(x.begin(), x.end(), centred.begin() + 462);
  const std::vector<float> expected = DefaultMel(centred);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kMelDim));
  std::vector<Tensor> outputs;
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const auto& fed = s.decoder->calls()[0][0];
  EXPECT_EQ(fed.name, SoundEffectsDetection::kDefaultInputNode);
  EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 1, kMinFrames, kMelDim}));
  for (size_t i = 0; i < fed.values.size(); ++i) {
    ASSERT_EQ(fed.values[i], i < expected.size() ? expected[i] : 0.0f) << i;
  }
}

// F frames from (F - 1) * 512 + 1024 samples: below 180 padded to 180,
// from 180 on sent whole and unchanged.
TEST(SoundEffectsDetectionTest, LongerClipsKeepTheirFrameCount) {
  for (int frames : {100, 180, 181, 300}) {
    Scripted s;
    const std::vector<float> x = Tone(static_cast<size_t>(frames - 1) * 512 + 1024 + 100);
    const std::vector<float> expected = DefaultMel(x);
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames) * kMelDim);
    std::vector<Tensor> outputs;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0) << frames;
    const auto& fed = s.decoder->calls()[0][0];
    const int64_t sent = std::max(frames, kMinFrames);
    EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 1, sent, kMelDim})) << frames;
    ASSERT_EQ(fed.values.size(), static_cast<size_t>(sent) * kMelDim);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fed.values.begin())) << frames;
    for (size_t i = expected.size(); i < fed.values.size(); ++i) ASSERT_EQ(fed.values[i], 0.0f);
  }
}

// Every output name is asked for; the first answer comes back as it is,
// replacing what the list held. A failing network leaves the list alone.
TEST(SoundEffectsDetectionTest, AnswersTheFirstOutputUnchanged) {
  Scripted s("<output_node_name>scores extra</output_node_name>");
  const std::vector<float> first = {-3.5f, 0.0f, 1e-20f, 7.25f, 42.0f};
  s.decoder->SetOutput("scores", first);
  s.decoder->SetOutput("extra", {9.0f});
  const std::vector<float> x = Tone(30000);
  std::vector<Tensor> outputs(2);
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  EXPECT_EQ(s.decoder->asked()[0], (std::vector<std::string>{"scores", "extra"}));
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), static_cast<int64_t>(first.size()));
  EXPECT_EQ(std::vector<float>(outputs[0].FloatData(), outputs[0].FloatData() + first.size()),
            first);

  s.decoder->SetForwardStatus(532);
  std::vector<Tensor> kept(3);
  EXPECT_EQ(s.model.Forward(Audio(x), &kept, nullptr), 532);
  EXPECT_EQ(kept.size(), 3u);
}

// A dense network over the 180 x 28 input through an engine made from a
// container, against the same network in double precision.
TEST(SoundEffectsDetectionTest, ThroughTheEngineInterface) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({kMinFrames * kMelDim, 6});
  const std::string container = kivo_test::BuildModelContainer(
      SedXml("<input_node_name>data</input_node_name><output_node_name>" + net.output +
                 "</output_node_name>",
             "ferrolin"),
      net.description, net.weights);
  const std::vector<float> x = Tone(40000, 1000.0f);
  std::vector<float> input = DefaultMel(x);
  input.resize(static_cast<size_t>(kMinFrames) * kMelDim, 0.0f);
  const std::vector<double> reference = net.Reference(input);

  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(
      KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "sed_model", -1), 0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "sed_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 1);
  std::vector<float> answer(reference.size());
  ASSERT_EQ(KIVOGetOutput(executor, 0, answer.data(), static_cast<int32_t>(answer.size())), 0);
  for (size_t i = 0; i < reference.size(); ++i) {
    // 5040 terms summed in float.
    EXPECT_NEAR(answer[i], reference[i], 1e-4 * TermScale(net.layers[0], input, i)) << i;
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
