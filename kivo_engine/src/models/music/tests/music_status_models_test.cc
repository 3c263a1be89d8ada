// The two music models that answer with statuses only: "AudioEncodeTool"
// (640 / 233 / 650 in that order) and "MusicPatternModel" (its request
// checks, then 434), directly and through the engine's C interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/music/audio_encode_tool.h"
#include "kivo_engine/src/models/music/music_pattern_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// The lines say that the library itself has no such codec: a host cannot
// act on the historical words alone.
constexpr char kNoEncoder[] =
    "mp3 format needs ffmpeg, please open ffmpeg (this library has no mp3 encoder: the request "
    "cannot be served).\n";
// Compared whole with the logged body, so punctuation counts: kNoEncoder ends in a full stop
// before its newline, this line does not.
constexpr char kNoResampler[] =
    "Music pattern model needs libresample! (this library has no such resampler: the request "
    "cannot be served)\n";

// Packs the XML as the only entry of a submodel and hands back Init's status, so callers can
// expect a failure as well as 0. The name looked up must equal the name packed, since the result
// is dereferenced unchecked. The pack is gone on return: Forward runs later without it.
int InitWith(BasicModel& model, const std::string& xml) {
  const std::string bytes = kivo_test::BuildModelPack({{"model", {{"xml", xml}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

// One tensor of four floats under type code 0. The expected answers do not depend on the sample
// values.
std::vector<Tensor> OneInput() {
  const float x[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({int64_t{4}}), 0, x);
  return inputs;
}

TEST(AudioEncodeToolTest, AnswersInputThenContextThenTheMissingEncoder) {
  AudioEncodeTool tool;
  ASSERT_EQ(InitWith(tool, kivo_test::ModelXml("AudioEncodeTool", "none")), 0);
  BaseContext context;
  struct Case {
    bool with_input;
    BaseContext* context;
    int status;
    const char* line;
  };
  // The first row lacks both input and context and expects the input status, which pins the input
  // check ahead of the context check.
  const Case cases[] = {
      {false, nullptr, kMusicNoInput, "No data provided.\n"},
      {false, &context, kMusicNoInput, "No data provided.\n"},
      {true, nullptr, kMusicNoContext, "Input context is invalid\n"},
      {true, &context, kMusicNoMp3Encoder, kNoEncoder},
  };
  for (const Case& c : cases) {
    // Starts with one element, so a clear or an append would show in the size checked below.
    std::vector<Tensor> outputs(1);
    // Made anew for each case, so the one-element comparison also fails if Forward logs a second
    // line.
    kivo_test::LogCapture log;
    // The empty vector is spelled out because a bare {} cannot be an operand of ?:.
    EXPECT_EQ(tool.Forward(c.with_input ? OneInput() : std::vector<Tensor>{}, &outputs, c.context),
              c.status);
    EXPECT_EQ(log.Bodies(), std::vector<std::string>{c.line});
    EXPECT_EQ(outputs.size(), 1u);  // never touched
  }
}

TEST(MusicPatternModelTest, ChecksTheRequestThenAnswers434) {
  MusicPatternModel model;
  // 48000 differs from the 44100 a model holds when no key is read, so it proves the key was used.
  // 7.5 is exact in binary, which allows the exact float comparison below.
  ASSERT_EQ(InitWith(model, kivo_test::ModelXml("MusicPatternModel", "none", "",
                                                "<sample_rate>48000</sample_rate>"
                                                "<segment_duration>7.5</segment_duration>")),
            0);
  EXPECT_EQ(model.sample_rate(), 48000);
  EXPECT_EQ(model.onset_sample_rate(), 22050);
  EXPECT_EQ(model.segment_duration(), 7.5f);
  EXPECT_EQ(model.decoder(), nullptr);  // needs none
  struct Case {
    const char* json;  // null: no context at all
    int status;
    const char* line;
  };
  // A row expecting kMusicNoResample has passed the request checks. The string "3" passes where
  // the number 3 is refused, so only the number counts as a version here. With version 3 and level
  // "x" both bad, the line names the version: it is checked before the level.
  const Case cases[] = {
      {nullptr, kMusicNoResample, kNoResampler},
      {"{}", kMusicNoResample, kNoResampler},
      {R"({"onset_version":2,"level":"easy"})", kMusicNoResample,
       kNoResampler},
      {R"({"onset_version":"3"})", kMusicNoResample, kNoResampler},
      {R"({"onset_version":3,"level":"x"})", kMusicBadRequest,
       "Unsupported onset version: 3, only 1 and 2 (for trelm) supported for music_pattern.\n"},
      {R"({"onset_version":0})", kMusicBadRequest,
       "Unsupported onset version: 0, only 1 and 2 (for trelm) supported for music_pattern.\n"},
      {R"({"level":"Hard"})", kMusicBadRequest, "Unrecognized level string: Hard\n"},
      {R"({"level":"medium"})", kMusicNoResample, kNoResampler},
  };
  for (const Case& c : cases) {
    // A new context per case keeps one row's parameters out of the next. The null row passes no
    // context, the "{}" row one with empty parameters, and both get the same answer.
    BaseContext context;
    if (c.json != nullptr) context.SetParams(JsonParse(c.json));
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(OneInput(), &outputs, c.json != nullptr ? &context : nullptr), c.status)
        << (c.json ? c.json : "no context");
    EXPECT_EQ(log.Bodies(), std::vector<std::string>{c.line});
    EXPECT_EQ(outputs.size(), 2u);
  }
}

// An XML that does not parse: Init answers its status and reads no key.
TEST(MusicPatternModelTest, ABrokenModelXmlIsAnswered) {
  MusicPatternModel model;
  kivo_test::LogCapture quiet;
  // The text holds a sample rate of 1 before it breaks off, so the 44100 below shows that this
  // value was not taken.
  EXPECT_EQ(InitWith(model, "<model><model_param><sample_rate>1"), kModelXmlFailed);
  EXPECT_EQ(model.sample_rate(), 44100);
  AudioEncodeTool tool;
  EXPECT_EQ(InitWith(tool, "<model"), kModelXmlFailed);
}

// The registry builds both for the engine; a started executor passes its
// context, so the requests reach the model's own answers.
TEST(MusicStatusModelsTest, ThroughTheEngineInterface) {
  struct Case {
    const char* key;
    const char* params;
    int status;
  };
  const Case cases[] = {
      {"AudioEncodeTool", nullptr, kMusicNoMp3Encoder},
      {"MusicPatternModel", nullptr, kMusicNoResample},
      {"MusicPatternModel", R"({"level":"Hard"})", kMusicBadRequest},
  };
  for (const Case& c : cases) {
    // The name "status_model" must agree here, at engine creation and at executor creation. The
    // buffer stays alive until after the engine is freed.
    const std::string container =
        kivo_test::BuildModelContainer(kivo_test::ModelXml(c.key, "none", "status_model"), "", "");
    kivo_test::LogCapture quiet;
    KIVOEngine engine = nullptr;
    KIVOExecutor executor = nullptr;
    ASSERT_EQ(
        KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "status_model", -1),
        0)
        << c.key;
    ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "status_model"), 0);
    // Parameters go in before the start; a null entry skips the call, so that request runs without
    // any.
    if (c.params != nullptr) KIVOExecutorSetParams(executor, c.params);
    ASSERT_EQ(KIVOExecutorStart(executor), 0);
    const float x[3] = {0.0f, 0.5f, -0.5f};
    ASSERT_EQ(KIVOExecutorSetInput(executor, x, 3, 0, 0), 0);
    EXPECT_EQ(KIVOExecutorForward(executor), c.status) << c.key;
    int32_t count = -1;
    KIVOGetOutputNum(executor, &count);
    // Only an upper bound: a refused Forward may leave no output or one.
    EXPECT_LE(count, 1);
    // The executor goes before the engine it was created from.
    KIVOExecutorFree(executor);
    KIVOEngineFree(engine);
  }
}

}  // namespace
}  // namespace kivo
