// "AecModel" on test packs: its outputs and first calls, the delay it
// reports, a unit mask and a random network against the path written out
// plainly, what it refuses at Init, what it answers for a bad input or a
// failing network, and the same answers through the engine's C interface.
#include "kivo_engine/src/models/aec/aec_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"
#include "kivo_engine/src/models/aec/tests/aec_test_network.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/naive_stft.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using kivo_test::HeldModelPack;
using kivo_test::ScriptedDecoder;

constexpr int kBlock = 160, kFft = 320, kBins = 161;

// A model on a pack without a network, answering through a scripted
// decoder whose mask is `gain` for every bin.
struct ScriptedAec {
  explicit ScriptedAec(const std::string& params = "", float gain = 1.0f, int bins = kBins)
      : pack(kivo_test::ModelXml("AecModel", "none", "", params), "", "") {
    EXPECT_EQ(model.Init(pack.model()), 0);
    decoder->SetOutput("Sigmoid_20", std::vector<float>(static_cast<size_t>(bins), gain));
    model.SetDecoder(decoder);
  }
  HeldModelPack pack;
  AecModel model;
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
};

// [microphone | reference] of block k.
std::vector<Tensor> Input(const std::vector<float>& mic, const std::vector<float>& ref, size_t k,
                          size_t block = kBlock) {
  std::vector<float> joined(mic.begin() + static_cast<std::ptrdiff_t>(k * block),
                            mic.begin() + static_cast<std::ptrdiff_t>((k + 1) * block));
  joined.insert(joined.end(), ref.begin() + static_cast<std::ptrdiff_t>(k * block),
                ref.begin() + static_cast<std::ptrdiff_t>((k + 1) * block));
  return {Tensor(TensorDims::FromVector({static_cast<int64_t>(joined.size())}), 0, joined.data())};
}

std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

struct EchoScene {
  std::vector<float> mic, reference;  // float range
};

// Speech as the reference; the microphone its echo through a small room
// `delay` samples later, with noise 30 dB down. The reference carries a
// noise floor 50 dB down: the resampled speech has bins near 8 kHz some
// 100 dB below its peak, whose float and double spectra would differ by
// more than the log features can take in a comparison.
EchoScene Scene(size_t delay, std::string* why, size_t max_samples = 0) {
  std::vector<float> speech = kivo_aec_test::Speech(16000, why);
  if (speech.empty()) return {};
  std::mt19937 rng(23);
  std::normal_distribution<float> floor(0.0f, 16384.0f * 0.003f);
  for (float& v : speech) v += floor(rng);
  if (max_samples > 0) speech.resize(std::min(speech.size(), max_samples));
  speech.resize(speech.size() / kBlock * kBlock);
  EchoScene s{kivo_aec_test::Echo(speech, 16000, static_cast<double>(delay) / 16000,
                                  kivo_aec_test::SmallRoom(), 30.0, 3),
              std::move(speech)};
  for (float& v : s.mic) v /= 32768.f;
  for (float& v : s.reference) v /= 32768.f;
  return s;
}

TEST(AecModelTest, FiveOutputsAndWhatTheNetworkIsFed) {
  ScriptedAec a;
  EXPECT_EQ(a.model.block_size(), kBlock);
  EXPECT_EQ(a.model.feature_dim(), kBins);
  EXPECT_EQ(a.model.warm_up(), 1);
  std::vector<float> mic(4 * kBlock), ref(4 * kBlock);
  for (size_t i = 0; i < mic.size(); ++i) {
    ref[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    mic[i] = 0.2f * std::sin(0.011f * static_cast<float>(i));
  }
  for (size_t k = 0; k < 4; ++k) {
    std::vector<Tensor> outputs;
    ASSERT_EQ(a.model.Forward(Input(mic, ref, k), &outputs, nullptr), 0);
    ASSERT_EQ(outputs.size(), 5u);
    const int64_t sizes[5] = {kBlock, 1, 3 * kFft, 3 * kBins, kBins};
    for (int o = 0; o < 5; ++o) EXPECT_EQ(outputs[o].ElementCount(), sizes[o]) << o;
    const std::vector<float> y = Values(outputs[0]);
    if (k == 0) {
      EXPECT_EQ(y, std::vector<float>(kBlock, 0.0f));
    } else {
      float peak = 0.0f;
      for (float v : y) peak = std::max(peak, std::fabs(v));
      EXPECT_GT(peak, 0.01f) << k;
    }
    EXPECT_EQ(Values(outputs[4]), std::vector<float>(kBins, 1.0f));
    // Output 2: the windows as used, the current block in their second half.
    const std::vector<float> windows = Values(outputs[2]);
    const std::vector<float>& error = a.model.front_end()->ErrorBlock();
    EXPECT_TRUE(std::equal(error.begin(), error.end(), windows.begin() + kFft + kBlock)) << k;
  }
  EXPECT_EQ(a.model.forward_count(), 4);
  ASSERT_EQ(a.decoder->calls().size(), 4u);
  const auto& fed = a.decoder->calls()[3];
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_EQ(fed[0].name, "data0");
  EXPECT_EQ(fed[0].shape, (std::vector<int64_t>{1, 1, kBins, 3}));
  EXPECT_EQ(fed[1].name, "data1");
  EXPECT_EQ(fed[1].shape, (std::vector<int64_t>{1, 1, 1, 3 * kBins}));
  EXPECT_EQ(a.decoder->asked()[3], std::vector<std::string>{"Sigmoid_20"});
  for (int i = 0; i < kBins; ++i) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(fed[0].values[i * 3 + c], fed[1].values[c * kBins + i]) << i << "," << c;
    }
  }
}

// Output 1 is 10 x d ms for an echo d blocks late (and 7.5 ms, above the
// delay controller's 5 ms of headroom), with exactly one "[TDE]" line.
TEST(AecModelTest, ReportsTheDelayInMilliseconds) {
  std::string why;
  const EchoScene s = Scene(9 * kBlock + 120, &why);
  if (s.mic.empty()) GTEST_SKIP() << why;
  ScriptedAec a;
  kivo_test::LogCapture log;
  std::vector<float> delays;
  for (size_t k = 0; k < s.mic.size() / kBlock; ++k) {
    std::vector<Tensor> outputs;
    ASSERT_EQ(a.model.Forward(Input(s.mic, s.reference, k), &outputs, nullptr), 0);
    delays.push_back(outputs[1].FloatData()[0]);
  }
  size_t tde = 0;
  for (const std::string& body : log.Bodies()) tde += body.rfind("[TDE]", 0) == 0 ? 1 : 0;
  EXPECT_EQ(tde, 1u);
  EXPECT_EQ(delays.front(), 0.0f);
  EXPECT_EQ(delays.back(), 90.0f);
}

// A unit mask gives the linear canceller's error back, resynthesised; a
// random network gives what the naive path gives. Once running, a block
// allocates nothing unless the delay changed in it.
TEST(AecModelTest, UnitMaskAndRandomNetworkEqualTheNaivePath) {
  std::string why;
  const EchoScene s = Scene(5 * kBlock + 120, &why, 3 * 16000);
  if (s.mic.empty()) GTEST_SKIP() << why;
  for (const bool random : {false, true}) {
    SCOPED_TRACE(random ? "random network" : "unit mask");
    const kivo_test::AecNetwork net = random ? kivo_test::MakeAecNetwork(kBins, kBins, 31)
                                             : kivo_test::MakeConstantAecNetwork(kBins, kBins, 1.0f);
    const HeldModelPack pack(kivo_test::AecModelXml(), net.description, net.weights);
    AecModel model;
    ASSERT_EQ(model.Init(pack.model()), 0);
    const std::vector<float> expected = kivo_test::NaiveAecModel(s.mic, s.reference, net);
    ASSERT_EQ(expected.size(), s.mic.size());
    double worst = 0.0, peak = 0.0;
    size_t allocating = 0;
    int last_delay = 0;
    std::vector<Tensor> outputs;
    outputs.reserve(5);
    kivo_test::LogCapture quiet;
    for (size_t k = 0; k < s.mic.size() / kBlock; ++k) {
      const std::vector<Tensor> in = Input(s.mic, s.reference, k);
      kivo_test::AllocationCounter counter;
      ASSERT_EQ(model.Forward(in, &outputs, nullptr), 0);
      const size_t made = counter.stop();
      const int delay = model.front_end()->DelayMs();
      if (k > 0 && delay == last_delay && made > 0) ++allocating;
      last_delay = delay;
      for (int i = 0; i < kBlock; ++i) {
        const double e = expected[k * kBlock + i];
        worst = std::max(worst, std::fabs(double{outputs[0].FloatData()[i]} - e));
        peak = std::max(peak, std::fabs(e));
      }
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_GT(peak, 0.01);  // the comparison is not of silence
    EXPECT_GT(last_delay, 0);
    EXPECT_EQ(allocating, 0u);
  }
}

// The mends: an input of the wrong length, a failing network and a mask
// too short answer their status and no outputs; the stream stays aligned.
TEST(AecModelTest, BadInputAndFailingNetworkAnswerTheirStatus) {
  ScriptedAec a;
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  EXPECT_EQ(a.model.Forward({}, &outputs, nullptr), kAecBadInput);
  const std::vector<float> wrong(400, 0.1f);
  EXPECT_EQ(a.model.Forward({Tensor(TensorDims::FromVector({400}), 0, wrong.data())}, &outputs,
                            nullptr),
            kAecBadInput);
  const int32_t ints[320] = {};
  EXPECT_EQ(a.model.Forward({Tensor(TensorDims::FromVector({320}), 1, ints)}, &outputs, nullptr),
            kAecBadInput);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], "Invalid input num: 0, required at least one input.\n");
  EXPECT_TRUE(outputs.empty());
  EXPECT_EQ(a.model.forward_count(), 0);  // nothing was consumed
  EXPECT_TRUE(a.decoder->calls().empty());

  const std::vector<float> block(320, 0.1f);
  const std::vector<Tensor> in = {Tensor(TensorDims::FromVector({320}), 0, block.data())};
  a.decoder->SetForwardStatus(kDecoderForwardFailed);
  EXPECT_EQ(a.model.Forward(in, &outputs, nullptr), kDecoderForwardFailed);
  EXPECT_TRUE(outputs.empty());
  EXPECT_EQ(a.model.forward_count(), 1);
  a.decoder->SetForwardStatus(0);
  a.decoder->SetOutput("Sigmoid_20", std::vector<float>(kBins - 1, 1.0f));
  kivo_test::LogCapture short_mask;
  EXPECT_EQ(a.model.Forward(in, &outputs, nullptr), kDecoderForwardFailed);
  EXPECT_EQ(short_mask.Bodies().size(), 1u);
  EXPECT_TRUE(outputs.empty());
  a.decoder->SetOutput("Sigmoid_20", std::vector<float>(kBins, 1.0f));
  EXPECT_EQ(a.model.Forward(in, &outputs, nullptr), 0);
  EXPECT_EQ(outputs.size(), 5u);

  AecModel no_decoder;
  kivo_test::LogCapture null;
  EXPECT_EQ(no_decoder.Forward(in, &outputs, nullptr), kAecNoDecoder);
  EXPECT_EQ(null.Bodies(), std::vector<std::string>{"Null predict handle.\n"});
}

// Settings the front end and the framing disagree on are refused at Init
// with one line, 44.1 kHz included: its block is fixed at 512.
TEST(AecModelTest, InitRefusesWhatCouldNeverRunAligned) {
  struct Case {
    std::string params;
    int status;
  };
  const std::string at44k = "<sample_rate>44100</sample_rate>";
  const Case cases[] = {
      {"", 0},
      {"<channels>4</channels>", kAecBadSettings},
      {"<channels>1</channels>", kAecBadSettings},
      {at44k, kAecBadSettings},  // fft_len 320 is not twice 512
      {at44k + "<fft_len>1024</fft_len><window_len>1024</window_len><frame_shift>512</frame_shift>",
       0},
      {at44k + "<fft_len>882</fft_len><window_len>882</window_len><frame_shift>441</frame_shift>",
       kAecBadSettings},
      {"<fft_len>512</fft_len><window_len>512</window_len>", kAecBadSettings},
      {"<frame_shift>80</frame_shift>", kAecBadSettings},
      {"<window_len>400</window_len>", kAecBadSettings},
      {"<sample_rate>50</sample_rate>", kAecBadSettings},
      {"<sample_rate>48000</sample_rate><fft_len>960</fft_len><window_len>960</window_len>"
       "<frame_shift>480</frame_shift>",
       0},
  };
  for (const Case& c : cases) {
    const HeldModelPack pack(kivo_test::ModelXml("AecModel", "none", "", c.params), "", "");
    AecModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Init(pack.model()), c.status) << c.params;
    EXPECT_EQ(log.Bodies().size(), c.status == 0 ? 0u : 1u) << c.params;
  }
}

// At 44.1 kHz the features are mel bands: input 0 is {1, 1, mel_dim, 3}
// and the block 512.
TEST(AecModelTest, At44kTheFeaturesAreMelBands) {
  ScriptedAec a("<sample_rate>44100</sample_rate><fft_len>1024</fft_len><window_len>1024"
                "</window_len><frame_shift>512</frame_shift>",
                1.0f, 513);
  EXPECT_EQ(a.model.block_size(), 512);
  EXPECT_EQ(a.model.feature_dim(), 80);
  std::vector<float> mic(1024), ref(1024);
  for (size_t i = 0; i < mic.size(); ++i) ref[i] = mic[i] = 0.2f * std::sin(0.03f * i);
  std::vector<Tensor> outputs;
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(a.model.Forward(Input(mic, ref, k, 512), &outputs, nullptr), 0);
    EXPECT_EQ(outputs[0].ElementCount(), 512);
  }
  EXPECT_EQ(a.decoder->calls()[1][0].shape, (std::vector<int64_t>{1, 1, 80, 3}));
  EXPECT_EQ(a.decoder->calls()[1][1].shape, (std::vector<int64_t>{1, 1, 1, 240}));
}

// Without complex reconstruction the mask scales the error's magnitude,
// which output 3 then shows.
TEST(AecModelTest, MagnitudeReconstructionShowsTheMaskedMagnitude) {
  ScriptedAec half("<reconstruct_with_complex>false</reconstruct_with_complex>", 0.5f);
  ScriptedAec unit("", 1.0f);
  std::vector<float> mic(3 * kBlock), ref(3 * kBlock);
  for (size_t i = 0; i < mic.size(); ++i) {
    ref[i] = 0.3f * std::sin(0.05f * i);
    mic[i] = 0.1f * std::sin(0.2f * i) + 0.2f * ref[i];
  }
  for (size_t k = 0; k < 3; ++k) {
    std::vector<Tensor> h, u;
    ASSERT_EQ(half.model.Forward(Input(mic, ref, k), &h, nullptr), 0);
    ASSERT_EQ(unit.model.Forward(Input(mic, ref, k), &u, nullptr), 0);
    for (int b = 0; b < 3 * kBins; ++b) {
      const float scale = b >= kBins && b < 2 * kBins ? 0.5f : 1.0f;
      ASSERT_NEAR(h[3].FloatData()[b], scale * u[3].FloatData()[b], 1e-6f) << k << ":" << b;
    }
    if (k > 0) {
      for (int i = 0; i < kBlock; ++i) {
        ASSERT_NEAR(h[0].FloatData()[i], 0.5f * u[0].FloatData()[i], 1e-5f) << k << ":" << i;
      }
    }
  }
}

// Through the engine's C interface from a model buffer, the executor
// answers what the model answers called directly; a network that fails
// answers its status there too.
TEST(AecModelTest, ThroughTheEngineCInterfaceAsDirectly) {
  std::string why;
  const EchoScene s = Scene(3 * kBlock + 120, &why, 16000);
  if (s.mic.empty()) GTEST_SKIP() << why;
  const kivo_test::AecNetwork net = kivo_test::MakeAecNetwork(kBins, kBins, 8);
  const std::string container =
      kivo_test::BuildModelContainer(kivo_test::AecModelXml(), net.description, net.weights);
  const HeldModelPack pack(kivo_test::AecModelXml(), net.description, net.weights);
  AecModel direct;
  ASSERT_EQ(direct.Init(pack.model()), 0);
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "aec_model", 4),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "aec_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  kivo_test::LogCapture quiet;
  std::vector<float> joined, y(kBlock);
  for (size_t k = 0; k < s.mic.size() / kBlock; ++k) {
    const std::vector<Tensor> in = Input(s.mic, s.reference, k);
    std::vector<Tensor> outputs;
    ASSERT_EQ(direct.Forward(in, &outputs, nullptr), 0);
    joined.assign(in[0].FloatData(), in[0].FloatData() + 2 * kBlock);
    ASSERT_EQ(KIVOExecutorSetInput(executor, joined.data(), 2 * kBlock, 0, 0), 0);
    ASSERT_EQ(KIVOExecutorForward(executor), 0);
    int32_t count = 0;
    ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
    ASSERT_EQ(count, 5);
    ASSERT_EQ(KIVOGetOutput(executor, 0, y.data(), kBlock), 0);
    ASSERT_EQ(y, Values(outputs[0])) << k;
    float delay = -1.0f;
    ASSERT_EQ(KIVOGetOutput(executor, 1, &delay, 1), 0);
    ASSERT_EQ(delay, outputs[1].FloatData()[0]) << k;
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);

  // A network without the output asked for fails every run.
  const std::string broken = kivo_test::BuildModelContainer(
      kivo_test::AecModelXml("<output_node_name>missing</output_node_name>"), net.description,
      net.weights);
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, broken.data(), broken.size(), "aec_model", 4), 0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "aec_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, joined.data(), 2 * kBlock, 0, 0), 0);
  EXPECT_EQ(KIVOExecutorForward(executor), kDecoderForwardFailed);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// Built from a model file with the settings given in place of the keys: the
// same answers as a model built by Init; an unreadable file or shapes that
// do not hold the features leave a model that says so and never runs.
TEST(AecModelTest, FromAModelFile) {
  const kivo_test::AecNetwork net = kivo_test::MakeAecNetwork(kBins, kBins, 5);
  const std::string path = kivo_test::ScratchFile("aec_model.bin");
  {
    const std::string container =
        kivo_test::BuildModelContainer(kivo_test::AecModelXml(), net.description, net.weights);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(container.data(), 1, container.size(), f), container.size());
    std::fclose(f);
  }
  AecModelSettings settings;
  settings.fmax = 8000.0f;
  AecModel from_file(settings, path);
  ASSERT_TRUE(from_file.valid());
  const HeldModelPack pack(kivo_test::AecModelXml(), net.description, net.weights);
  AecModel by_init;
  ASSERT_EQ(by_init.Init(pack.model()), 0);
  std::vector<float> mic(6 * kBlock), ref(6 * kBlock);
  for (size_t i = 0; i < mic.size(); ++i) {
    ref[i] = 0.3f * std::sin(0.05f * i);
    mic[i] = 0.1f * std::sin(0.2f * i) + 0.2f * ref[i];
  }
  for (size_t k = 0; k < 6; ++k) {
    std::vector<Tensor> a, b;
    ASSERT_EQ(from_file.Forward(Input(mic, ref, k), &a, nullptr), 0);
    ASSERT_EQ(by_init.Forward(Input(mic, ref, k), &b, nullptr), 0);
    EXPECT_EQ(Values(a[0]), Values(b[0])) << k;
  }

  kivo_test::LogCapture log;
  AecModel missing(settings, kivo_test::ScratchFile("no_such_model.bin"));
  EXPECT_FALSE(missing.valid());
  std::vector<Tensor> outputs;
  EXPECT_EQ(missing.Forward(Input(mic, ref, 0), &outputs, nullptr), kAecNoDecoder);
  settings.input_shapes[0] = {1, 1, kBins, 4};
  settings.input_shapes[1] = {1, 1, 1, 3 * kBins};
  AecModel wrong_shape(settings, path);
  EXPECT_FALSE(wrong_shape.valid());
  EXPECT_EQ(wrong_shape.Forward(Input(mic, ref, 0), &outputs, nullptr), kAecNoDecoder);
  size_t errors = 0;
  for (const kivo_test::LogRecord& r : log.Take()) {
    errors += r.level == "ERROR" ? 1 : 0;
  }
  EXPECT_EQ(errors, 4u);  // the file, the shape, and each refused Forward
}

}  // namespace
}  // namespace kivo
