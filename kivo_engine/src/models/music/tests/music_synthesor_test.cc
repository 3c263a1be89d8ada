// The music synthesizer: what it feeds its network, the phase handling, the
// resynthesis of a scripted spectrogram, its refusals and the engine
// interface.
#include "kivo_engine/src/models/music/music_synthesor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

constexpr int kFrames = MusicSynthesor::kFrames;
constexpr int kBins = MusicSynthesor::kNetBins;
constexpr double kPi = 3.14159265358979323846;

int InitWith(MusicSynthesor& model, const std::string& params) {
  const std::string bytes = kivo_test::BuildModelPack(
      {{"model", {{"xml", kivo_test::ModelXml("MusicSynthesor", "none", "synth", params)}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

Tensor Floats(const std::vector<float>& values) {
  return Tensor(TensorDims::FromVector({static_cast<int64_t>(values.size())}), 0, values.data());
}

// Pitch, latent, family, velocity and the mapping matrix.
std::vector<Tensor> Inputs(const std::vector<float>& mapping) {
  const int32_t pitch = 60;
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({1}), 1, &pitch);
  inputs.push_back(Floats(std::vector<float>(256, 0.5f)));
  inputs.push_back(Floats(std::vector<float>(11, 0.0f)));
  inputs.push_back(Floats(std::vector<float>(5, 0.0f)));
  inputs.push_back(Floats(mapping));
  return inputs;
}

struct Scripted {
  explicit Scripted(const std::string& params = "") {
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, params), 0);
    model.SetDecoder(decoder);
  }
  MusicSynthesor model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(MusicSynthesorTest, ZeroMappingGivesSilenceAndTwoLogLines) {
  Scripted s("<chunk_size>4</chunk_size>");
  s.decoder->SetOutput("Generator_1/truediv",
                       std::vector<float>(static_cast<size_t>(MusicSynthesor::kNetValues), 0.3f));
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  const int status = s.model.Forward(Inputs(std::vector<float>(kBins * kBins, 0.0f)), &outputs,
                                     nullptr);
  const std::vector<std::string> lines = log.Bodies();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 64000);
  for (int64_t i = 0; i < 64000; ++i) ASSERT_EQ(outputs[0].FloatData()[i], 0.0f) << i;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "prepared inputs\n");
  const std::string number = lines[1];
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number.back(), '\n');
  size_t used = 0;
  std::stod(number, &used);
  EXPECT_EQ(used, number.size() - 1) << number;

  // The four named tensors in order, with their shapes and types.
  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const auto& call = s.decoder->calls()[0];
  ASSERT_EQ(call.size(), 4u);
  const std::vector<std::string> names = {"Placeholder", "Placeholder_1", "Placeholder_2",
                                          "Placeholder_3"};
  const std::vector<std::vector<int64_t>> shapes = {{1}, {1, 256}, {1, 11}, {1, 5}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(call[i].name, names[i]);
    EXPECT_EQ(call[i].shape, shapes[i]);
    EXPECT_EQ(call[i].data_type, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(call[1].values, std::vector<float>(256, 0.5f));
}

TEST(MusicSynthesorTest, UnwrapKeepsEachStepWithinHalfATurn) {
  // 3.0 then -3.0: the step -6.0 becomes -6.0 + 2 pi.
  std::vector<float> pair = {3.0f, -3.0f};
  MusicSynthesor::UnwrapPhases(pair.data(), 2, 1);
  EXPECT_NEAR(pair[1], 3.0 + (-6.0 + 2 * kPi), 1e-5);
  // A ramp of 0.3 rad per step with jumps of one turn up or down at some
  // steps comes back whole, read with a stride as a bin of the mapped
  // matrix is. A jump of two turns is taken back by one turn only.
  constexpr int kCount = 40;
  const std::vector<int> turns = {0, 0, 1, 0, -1, -1, 0, 1, 0, 0, 1, 1, 1, -1, 0, 0, 1, 0, 0, -1,
                                  0, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0};
  std::vector<float> jumpy(kCount * 3, 99.0f);
  for (int f = 0; f < kCount; ++f) {
    jumpy[f * 3] = static_cast<float>(0.3 * f + 2 * kPi * turns[static_cast<size_t>(f)]);
  }
  MusicSynthesor::UnwrapPhases(jumpy.data(), kCount, 3);
  for (int f = 0; f < kCount; ++f) EXPECT_NEAR(jumpy[f * 3], 0.3 * f, 1e-4) << f;
  EXPECT_EQ(jumpy[1], 99.0f);
  std::vector<float> twice = {0.0f, static_cast<float>(0.3 + 4 * kPi)};
  MusicSynthesor::UnwrapPhases(twice.data(), 2, 1);
  EXPECT_NEAR(twice[1], 0.3 + 2 * kPi, 1e-5);
}

// A spectrogram with one stationary harmonic at network bin 99, its phase
// advancing each hop by the frequency of the spectrum bin it is mapped to: a
// mapping that moves every network bin r to output bin r + 50 puts it on
// spectrum bin 150, the signal's strongest frequency (of 2,048).
TEST(MusicSynthesorTest, SingleHarmonicResynthesisesAtItsFrequency) {
  constexpr int kHarmonic = 99;
  constexpr int kTarget = kHarmonic + 50 + 1;
  std::vector<float> shift(static_cast<size_t>(kBins) * kBins, 0.0f);
  for (int r = 0; r < kBins; ++r) shift[static_cast<size_t>(r) * kBins + (r + 50) % kBins] = 1.0f;
  std::vector<float> net(static_cast<size_t>(MusicSynthesor::kNetValues));
  for (int f = 0; f < kFrames; ++f) {
    for (int b = 0; b < kBins; ++b) {
      const size_t p = static_cast<size_t>(f) * kBins + b;
      net[2 * p] = b == kHarmonic ? 0.0f : -60.0f;
      // 2 pi (bin) hop / fft_len per frame, in units of pi.
      net[2 * p + 1] = b == kHarmonic ? kTarget * 2.0f * 512 / 2048 : 0.0f;
    }
  }
  Scripted s;
  s.decoder->SetOutput("Generator_1/truediv", net);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  const int status = s.model.Forward(Inputs(shift), &outputs, nullptr);
  quiet.Take();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(outputs[0].ElementCount(), 64000);
  const float* y = outputs[0].FloatData();
  // The last samples are finished by one frame alone, whose window is near 0
  // there: they are left out, and 29 whole periods of the 2,048-point grid
  // are analysed, so the grid's frequencies are orthogonal.
  constexpr int kAnalysed = 29 * 2048;
  int best = 0;
  double best_power = 0.0, total = 0.0;
  for (int j = 1; j <= 300; ++j) {
    double re = 0.0, im = 0.0;
    for (int t = 0; t < kAnalysed; ++t) {
      re += y[t] * std::cos(2 * kPi * j * t / 2048.0);
      im -= y[t] * std::sin(2 * kPi * j * t / 2048.0);
    }
    const double power = re * re + im * im;
    total += power;
    if (power > best_power) {
      best_power = power;
      best = j;
    }
  }
  EXPECT_EQ(best, kTarget);
  EXPECT_GT(best_power / total, 0.99);
  // Magnitude 1 in the bin: the unnormalised inverse gives 2 cos per frame;
  // with the Hann window at a quarter hop the overlap-add weighs it by
  // sum w / sum w^2 = 4 / 3, and the result is divided by 2,048.
  double rms = 0.0;
  for (int t = 0; t < kAnalysed; ++t) rms += static_cast<double>(y[t]) * y[t];
  EXPECT_NEAR(std::sqrt(rms / kAnalysed), 2.0 * 4.0 / 3.0 / 2048 / std::sqrt(2.0), 1e-5);
}

TEST(MusicSynthesorTest, RefusalsLeaveOutputsAlone) {
  const std::vector<float> zeros(kBins * kBins, 0.0f);
  const std::vector<float> enough(static_cast<size_t>(MusicSynthesor::kNetValues), 0.0f);
  std::vector<Tensor> outputs(3);
  {
    Scripted s;
    s.decoder->SetOutput("Generator_1/truediv", enough);
    std::vector<Tensor> four = Inputs(zeros);
    four.pop_back();
    std::vector<Tensor> short_latent = Inputs(zeros);
    short_latent[1] = Floats(std::vector<float>(255, 0.0f));
    std::vector<Tensor> short_matrix = Inputs(std::vector<float>(kBins * kBins - 1, 0.0f));
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(four, &outputs, nullptr), kMusicNoInput);
    EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
    EXPECT_EQ(s.model.Forward(short_latent, &outputs, nullptr), kMusicNoEnoughAudio);
    EXPECT_EQ(s.model.Forward(short_matrix, &outputs, nullptr), kMusicNoEnoughAudio);
    EXPECT_EQ(log.Take().size(), 4u);
    EXPECT_TRUE(s.decoder->calls().empty());
  }
  {
    Scripted s;
    s.decoder->SetOutput("Generator_1/truediv", std::vector<float>(enough.size() - 1, 0.0f));
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(Inputs(zeros), &outputs, nullptr), kMusicNoEnoughAudio);
    s.decoder->SetForwardStatus(532);
    EXPECT_EQ(s.model.Forward(Inputs(zeros), &outputs, nullptr), 532);
    const std::vector<std::string> lines = log.Bodies();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "prepared inputs\n"), 2);
  }
  {
    // A shape key that asks for more than the tensor holds.
    Scripted s("<input_family_dims>1 12</input_family_dims>");
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(Inputs(zeros), &outputs, nullptr), kMusicNoEnoughAudio);
  }
  EXPECT_EQ(outputs.size(), 3u);
  MusicSynthesor bare;
  kivo_test::LogCapture log;
  EXPECT_EQ(bare.Forward(Inputs(zeros), &outputs, nullptr), kMusicNullPredict);
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
}

TEST(MusicSynthesorTest, InitRefusesFramesThatCannotGive1025Bins) {
  for (const char* params : {"<fft_len>1024</fft_len><window_len>0</window_len>",
                             "<fft_len>2050</fft_len>", "<window_len>4096</window_len>",
                             "<frame_shift>0</frame_shift>"}) {
    MusicSynthesor model;
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, params), kMusicBadRequest) << params;
  }
  MusicSynthesor model;
  kivo_test::LogCapture quiet;
  EXPECT_EQ(InitWith(model, "<window_len>0</window_len><frame_shift>256</frame_shift>"), 0);
  EXPECT_EQ(model.frame_settings().window_len, 2048);
  EXPECT_EQ(model.latent_dims(), (std::vector<int64_t>{1, 256}));
}

// Made from a model file: the settings are stored only when the file was
// read, with a window length of 0 taken as the FFT length.
TEST(MusicSynthesorTest, FromAModelFile) {
  const std::string path = kivo_test::ScratchFile("synth.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << kivo_test::BuildModelContainer(kivo_test::ModelXml("MusicSynthesor", "none", "s"), "",
                                          "");
  }
  kivo_test::LogCapture quiet;
  MusicSynthesor read(path, 2048, 256, 0, 0, 0, 4, {1}, "p", {1, 8}, "l", {1, 2}, "f", {1, 3},
                      "v", "out");
  EXPECT_EQ(read.frame_settings().window_len, 2048);
  EXPECT_EQ(read.frame_settings().frame_shift, 256);
  EXPECT_EQ(read.latent_dims(), (std::vector<int64_t>{1, 8}));
  EXPECT_EQ(read.output_node_name(), "out");
  MusicSynthesor absent(kivo_test::ScratchFile("absent.bin"), 2048, 256, 0, 0, 0, 4, {1}, "p",
                        {1, 8}, "l", {1, 2}, "f", {1, 3}, "v", "out");
  EXPECT_TRUE(absent.latent_dims().empty());
  EXPECT_EQ(absent.Forward(Inputs(std::vector<float>(kBins * kBins)), nullptr, nullptr),
            kMusicNullPredict);
}

TEST(MusicSynthesorTest, ThroughTheEngineInterface) {
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("MusicSynthesor", "none", "synth_model", "<input_num>5</input_num>"), "", "");
  kivo_test::LogCapture log;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "synth_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "synth_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  const std::vector<float> value(1, 0.0f);
  EXPECT_EQ(KIVOExecutorSetInput(executor, value.data(), 1, 4, 0), 0);  // five inputs held
  EXPECT_EQ(KIVOExecutorForward(executor), kMusicNullPredict);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
