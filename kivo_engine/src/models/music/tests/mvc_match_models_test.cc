// The video and music matching models on scripted decoders and through the
// engine interface.
#include "kivo_engine/src/models/music/mvc_match_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// Wraps the generated XML in an in-memory pack with one submodel and runs Init on it. The lookup
// is dereferenced directly, so its name must match the "model" entry built just above. The pack is
// gone on return, while the tests go on using the model.
template <class Model>
int InitWith(Model& model, const std::string& name, const std::string& params) {
  const std::string bytes = kivo_test::BuildModelPack(
      {{"model", {{"xml", kivo_test::ModelXml(name, "none", "t", params)}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

// One-dimensional tensor with element type code 0, which stands for float here; Int below uses
// code 1 for int32.
Tensor Floats(const std::vector<float>& values) {
  return Tensor(TensorDims::FromVector({static_cast<int64_t>(values.size())}), 0, values.data());
}

Tensor Int(int32_t value) { return Tensor(TensorDims::FromVector({1}), 1, &value); }

// Copies the elements out so that they can be compared with ==. The tensor must hold floats.
std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

// A model initialised from XML and joined to a decoder that records its inputs and returns a fixed
// answer. The test shares ownership of the decoder, so it can change the answer or status and read
// the recorded calls after Forward.
template <class Model>
struct Scripted {
  explicit Scripted(const char* name, const std::string& params = "") {
    kivo_test::LogCapture quiet;
    // A non-fatal check, because the ASSERT macros return from the function and can't be used in a
    // constructor. Both members are already built when this body runs, whatever their place in the
    // struct.
    EXPECT_EQ(InitWith(model, name, params), 0);
    model.SetDecoder(decoder);
    // "output" is the output node name the score model falls back to when its XML gives none, so a
    // plain Scripted answers without further setup.
    decoder->SetOutput("output", {0.5f, 0.25f});
  }
  Model model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(MvcScoreModelTest, InitDefaultsAndKeys) {
  MvcScoreModel model;
  kivo_test::LogCapture quiet;
  EXPECT_EQ(InitWith(model, "MvcScoreModel", ""), 0);
  EXPECT_EQ(model.video_node_name(), "video_embed");
  EXPECT_EQ(model.music_node_name(), "music_embed");
  EXPECT_EQ(model.output_node_name(), "output");
  Music2VibesMatchModel match;
  // The embed key really ends in an underscore. The flag key is left out, so the flag name must
  // keep its default while the other two settings change.
  EXPECT_EQ(InitWith(match, "Music2VibesMatchModel",
                     "<input_embed_node_name_>e</input_embed_node_name_><version>1</version>"),
            0);
  EXPECT_EQ(match.embed_node_name(), "e");
  EXPECT_EQ(match.flag_node_name(), "is_video");
  EXPECT_EQ(match.version(), 1);
}

TEST(MvcScoreModelTest, StandardisesACopyAndFeedsBothEmbeddings) {
  Scripted<MvcScoreModel> s("MvcScoreModel");
  // Filling with the mean makes the expected values easy to read: an entry equal to the mean
  // becomes 0, and video[1], one deviation above it, becomes 1. music[2] = 1 checks that the music
  // input gets its own constants.
  std::vector<float> video(256, kVideoEmbedMean), music(200, kMusicEmbedMean);
  video[1] = kVideoEmbedMean + kVideoEmbedStd;
  music[2] = 1.0f;
  std::vector<Tensor> inputs = {Floats(video), Floats(music)};
  std::vector<Tensor> outputs;
  ASSERT_EQ(s.model.Forward(inputs, &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(Values(outputs[0]), (std::vector<float>{0.5f, 0.25f}));
  // A second call on unchanged inputs feeds the same values: the inputs were
  // never standardised in place.
  ASSERT_EQ(s.model.Forward(inputs, &outputs, nullptr), 0);
  EXPECT_EQ(Values(inputs[0]), video);
  EXPECT_EQ(Values(inputs[1]), music);
  ASSERT_EQ(s.decoder->calls().size(), 2u);
  for (const auto& call : s.decoder->calls()) {
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0].name, "video_embed");
    EXPECT_EQ(call[0].shape, (std::vector<int64_t>{1, 256}));
    EXPECT_EQ(call[1].name, "music_embed");
    EXPECT_EQ(call[1].shape, (std::vector<int64_t>{1, 200}));
    EXPECT_EQ(call[0].values[0], 0.0f);
    // Adding the deviation to the mean and taking the mean off again can round in float, so this
    // entry gets a tolerance, while the entry equal to the mean is exactly 0.
    EXPECT_NEAR(call[0].values[1], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(call[1].values[2], (1.0f - kMusicEmbedMean) / kMusicEmbedStd);
  }
  EXPECT_EQ(s.decoder->calls()[0][0].values, s.decoder->calls()[1][0].values);
}

// The score model wants two inputs of exactly 256 and 200 floats. One value too few, one too many,
// a missing second input and an empty list each give -1 before the decoder is called.
TEST(MvcScoreModelTest, RefusalsLeaveInputsAndOutputsAlone) {
  Scripted<MvcScoreModel> s("MvcScoreModel");
  const std::vector<float> v255(255, 1.0f), v256(256, 1.0f), m200(200, 1.0f), m201(201, 1.0f);
  const std::vector<std::vector<Tensor>> bad = {
      {Floats(v255), Floats(m200)}, {Floats(v256), Floats(m201)}, {Floats(v256)}, {}};
  std::vector<Tensor> outputs(3);
  for (const auto& inputs : bad) {
    EXPECT_EQ(s.model.Forward(inputs, &outputs, nullptr), -1);
  }
  EXPECT_EQ(outputs.size(), 3u);
  EXPECT_TRUE(s.decoder->calls().empty());
  EXPECT_EQ(Values(Floats(v255)), v255);

  std::vector<Tensor> good = {Floats(v256), Floats(m200)};
  s.decoder->SetForwardStatus(532);
  // The decoder's status is passed on unchanged, and the three old tensors stay, as they do for
  // refused inputs.
  EXPECT_EQ(s.model.Forward(good, &outputs, nullptr), 532);
  EXPECT_EQ(outputs.size(), 3u);
  // Neither initialised nor given a decoder, so well-formed inputs still give -1.
  MvcScoreModel bare;
  EXPECT_EQ(bare.Forward(good, &outputs, nullptr), -1);
}

// Made from a model file: the names are stored whatever the file holds; a
// file that cannot be read leaves no decoder (-1).
TEST(MvcScoreModelTest, FromAModelFile) {
  // The head entry holds its name, the index of the input it reads and its output size: "score"
  // reads input 1, the music, and yields two values. The reference is therefore computed from the
  // standardised music alone.
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"v", 256}, {"m", 200}}, {{"score", 1, 2}});
  const std::string path = kivo_test::ScratchFile("mvc_score.bin");
  {
    // The inner scope closes the stream, so the whole container is on disk before the constructor
    // opens the path.
    std::ofstream out(path, std::ios::binary);
    out << kivo_test::BuildModelContainer(kivo_test::ModelXml("MvcScoreModel", "ferrolin", "s"),
                                          net.description, net.weights);
  }
  // The head doesn't read the video, so zeros will do, but the length must still be 256 to pass
  // the size check.
  const std::vector<float> video(256, 0.0f), music = kivo_test::RandomFloats(200, 3, 1.0f);
  std::vector<float> standard(music);
  for (float& x : standard) x = (x - kMusicEmbedMean) / kMusicEmbedStd;
  const std::vector<double> want = net.Reference(0, standard);
  kivo_test::LogCapture quiet;
  MvcScoreModel model(path, "v", "m", "score");
  ASSERT_NE(model.decoder(), nullptr);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward({Floats(video), Floats(music)}, &outputs, nullptr), 0);
  ASSERT_EQ(outputs[0].ElementCount(), 2);
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(outputs[0].FloatData()[i], want[i], 1e-5);

  MvcScoreModel absent(kivo_test::ScratchFile("absent.bin"), "v", "m", "score");
  EXPECT_EQ(absent.decoder(), nullptr);
  EXPECT_EQ(absent.video_node_name(), "v");
  EXPECT_EQ(absent.Forward({Floats(video), Floats(music)}, &outputs, nullptr), -1);
  Music2VibesMatchModel match(kivo_test::ScratchFile("absent.bin"), "e", "f", "o");
  EXPECT_EQ(match.flag_node_name(), "f");
  // This constructor call gives no version, and the model reports 2.
  EXPECT_EQ(match.version(), 2);
}

// Runs each case twice on the same tensors. Standardising needs "norm" to be the JSON value true;
// flag 1 then picks the video constants, and the other flags tried, 0 and 2, pick the music ones.
// The number 1, a capitalised key and false leave the embedding as it is.
TEST(Music2VibesMatchModelTest, NormByFlagAndVersionShape) {
  struct Case {
    const char* params;  // executor JSON, null for none
    int32_t flag;
    float expected;      // what 0.202429533 reaches the network as
  };
  // Using the video mean as input separates the three outcomes: x itself means no standardisation,
  // 0 means the video constants, and any other value here means the music ones.
  const float x = kVideoEmbedMean;
  const std::vector<Case> cases = {
      {nullptr, 1, x},
      {R"({"norm": true})", 1, 0.0f},
      {R"({"norm": true})", 0, (x + -kMusicEmbedMean) * kMusicEmbedInvStd},
      {R"({"norm": true})", 2, (x + -kMusicEmbedMean) * kMusicEmbedInvStd},
      {R"({"norm": 1})", 1, x},
      {R"({"Norm": true})", 1, x},
      {R"({"norm": false})", 1, x},
  };
  for (const Case& c : cases) {
    Scripted<Music2VibesMatchModel> s("Music2VibesMatchModel");
    BaseContext context;
    // Without params the context is still passed to Forward but nothing is set on it, and the
    // embedding must go through unchanged.
    if (c.params != nullptr) context.SetParams(JsonParse(c.params));
    std::vector<float> embed(1280, x);
    std::vector<Tensor> inputs = {Floats(embed), Int(c.flag)};
    std::vector<Tensor> outputs;
    ASSERT_EQ(s.model.Forward(inputs, &outputs, &context), 0);
    ASSERT_EQ(s.model.Forward(inputs, &outputs, &context), 0);
    EXPECT_EQ(Values(inputs[0]), embed) << "inputs written";
    ASSERT_EQ(s.decoder->calls().size(), 2u);
    for (const auto& call : s.decoder->calls()) {
      ASSERT_EQ(call.size(), 2u);
      EXPECT_EQ(call[0].name, "embed");
      EXPECT_EQ(call[0].shape, (std::vector<int64_t>{1, 1280}));
      EXPECT_EQ(call[1].name, "is_video");
      EXPECT_EQ(call[1].data_type, 1);
      // Without a version in the XML the flag is fed as an int32 of shape {1, 1}; version 1, at
      // the end of this test, feeds it as {1}.
      EXPECT_EQ(call[1].shape, (std::vector<int64_t>{1, 1}));
      EXPECT_EQ(call[0].values[0], c.expected) << (c.params ? c.params : "none") << c.flag;
      // Checking the last entry as well as the first catches a loop that stops before the end of
      // the 1280 values.
      EXPECT_EQ(call[0].values[1279], c.expected);
    }
    EXPECT_EQ(Values(outputs[0]), (std::vector<float>{0.5f, 0.25f}));
  }
  Scripted<Music2VibesMatchModel> v1("Music2VibesMatchModel", "<version>1</version>");
  const std::vector<float> embed(1280, 0.0f);
  std::vector<Tensor> outputs;
  // A null context is accepted and is used here with a model that has a decoder.
  ASSERT_EQ(v1.model.Forward({Floats(embed), Int(1)}, &outputs, nullptr), 0);
  EXPECT_EQ(v1.decoder->calls()[0][1].shape, (std::vector<int64_t>{1}));
}

// Unlike the score model, this one reports bad inputs as kMusicNoEnoughAudio and keeps -1 for a
// missing decoder. The bad lists are no inputs, no flag, an embedding one value short, and an
// empty flag tensor.
TEST(Music2VibesMatchModelTest, ShortInputsAre612AndNoDecoderIsMinusOne) {
  Scripted<Music2VibesMatchModel> s("Music2VibesMatchModel");
  const std::vector<float> short_embed(1279, 0.0f), embed(1280, 0.0f);
  const std::vector<std::vector<Tensor>> bad = {
      {}, {Floats(embed)}, {Floats(short_embed), Int(1)}, {Floats(embed), Tensor()}};
  std::vector<Tensor> outputs(2);
  for (const auto& inputs : bad) {
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(inputs, &outputs, nullptr), kMusicNoEnoughAudio);
    // The capture is made anew for each list, so this counts one log record per refusal.
    EXPECT_EQ(log.Take().size(), 1u);
  }
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_TRUE(s.decoder->calls().empty());
  Music2VibesMatchModel bare;
  EXPECT_EQ(bare.Forward({Floats(embed), Int(1)}, &outputs, nullptr), -1);
}

// Registered: an engine loads both by name; without a network each answers
// -1 through the executor.
TEST(MvcMatchModelsTest, ThroughTheEngineInterface) {
  // Both models get the same 256 and 200 floats. That is too short for the match model, which
  // needs 1280, yet -1 is expected and not the short-input status, so the missing network is what
  // gets reported.
  for (const char* name : {"MvcScoreModel", "Music2VibesMatchModel"}) {
    const std::string container = kivo_test::BuildModelContainer(
        kivo_test::ModelXml(name, "none", "match_model", "<input_num>2</input_num>"), "", "");
    kivo_test::LogCapture quiet;
    KIVOEngine engine = nullptr;
    KIVOExecutor executor = nullptr;
    ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "match_model", -1),
              0)
        << name;
    ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "match_model"), 0);
    ASSERT_EQ(KIVOExecutorStart(executor), 0);
    const std::vector<float> video(256, 0.0f), music(200, 0.0f);
    // The numbers after the data are the element count, the input index and the type code, 0 for
    // float.
    ASSERT_EQ(KIVOExecutorSetInput(executor, video.data(), 256, 0, 0), 0);
    ASSERT_EQ(KIVOExecutorSetInput(executor, music.data(), 200, 1, 0), 0);
    EXPECT_EQ(KIVOExecutorForward(executor), -1) << name;
    // The executor was created from the engine, so it is released first.
    KIVOExecutorFree(executor);
    KIVOEngineFree(engine);
  }
}


// A generated network whose head reads the video embedding: through the
// engine the score is the test's own product over the standardised values,
// and a second Forward on the same inputs answers the same.
TEST(MvcMatchModelsTest, ScoreNetworkThroughTheEngineInterface) {
  // The head reads input 0, the video, and yields four values. The music still has to be supplied
  // with 200 floats, but it has no part in the expected score.
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"video_embed", 256}, {"music_embed", 200}}, {{"output", 0, 4}});
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("MvcScoreModel", "ferrolin", "score_model", "<input_num>2</input_num>"),
      net.description, net.weights);
  const std::vector<float> video = kivo_test::RandomFloats(256, 7, 1.0f);
  const std::vector<float> music = kivo_test::RandomFloats(200, 8, 1.0f);
  std::vector<float> standard(video);
  // The expected values are worked out outside the engine from a standardised copy, while the raw
  // video goes to the executor. A match shows that the model did the standardising itself.
  for (float& x : standard) x = (x - kVideoEmbedMean) / kVideoEmbedStd;
  const std::vector<double> want = net.Reference(0, standard);
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(
      KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "score_model", -1),
      0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "score_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, video.data(), 256, 0, 0), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, music.data(), 200, 1, 0), 0);
  // The inputs are set once and run twice. If Forward standardised the executor's buffer in place,
  // the second pass would shift and scale it again and miss the reference.
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(KIVOExecutorForward(executor), 0);
    std::vector<float> got(4);
    ASSERT_EQ(KIVOGetOutput(executor, 0, got.data(), 4), 0);
    for (size_t i = 0; i < 4; ++i) {
      // The tolerance is relative for large values and has a floor for small ones: an expected 20
      // allows 2e-4, an expected 0.1 allows 1e-5.
      EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << call << " " << i;
    }
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// The match model's network through the engine with "norm" true and the
// video flag: the head over the embedding sees the video standardisation.
TEST(MvcMatchModelsTest, MatchNetworkThroughTheEngineInterface) {
  // The head reads the embedding and not the flag, so the flag can affect the score only through
  // the constants it selects.
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"embed", 1280}, {"is_video", 1}}, {{"output", 0, 3}});
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("Music2VibesMatchModel", "ferrolin", "vibes_model",
                          "<input_num>2</input_num>"),
      net.description, net.weights);
  const std::vector<float> embed = kivo_test::RandomFloats(1280, 9, 1.0f);
  std::vector<float> standard(embed);
  // The same add-and-multiply form that NormByFlagAndVersionShape expects from this model, with
  // the video constants because the flag below is 1.
  for (float& x : standard) x = (x + -kVideoEmbedMean) * kVideoEmbedInvStd;
  const std::vector<double> want = net.Reference(0, standard);
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(
      KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "vibes_model", -1),
      0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "vibes_model"), 0);
  // The params are set on the executor before it starts and must reach the model at Forward. If
  // they were lost, the raw embedding would be scored and the results would miss the reference.
  ASSERT_EQ(KIVOExecutorSetParams(executor, R"({"norm": true})"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  const int32_t flag = 1;
  ASSERT_EQ(KIVOExecutorSetInput(executor, embed.data(), 1280, 0, 0), 0);
  // One element at input index 1 with type code 1, the int32 code that Int uses above.
  ASSERT_EQ(KIVOExecutorSetInput(executor, &flag, 1, 1, 1), 0);
  // As in the score test, a second pass over inputs set once must give the same three values.
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(KIVOExecutorForward(executor), 0);
    std::vector<float> got(3);
    ASSERT_EQ(KIVOGetOutput(executor, 0, got.data(), 3), 0);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << call << " " << i;
    }
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
