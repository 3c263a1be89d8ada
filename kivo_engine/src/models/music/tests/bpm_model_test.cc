// "BPMModel": its keys, the windows it cuts and the scaled band-major values
// it feeds the network, the tempo it makes of the scores, and its failures.
#include "kivo_engine/src/models/music/bpm_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<BPMModel>;
// Short node names in place of the long defaults; the scripted decoder's output has to be called
// "score" to match.
const std::string kNames =
    "<input_node_name>in</input_node_name><output_node_name>score</output_node_name>";

TEST(BPMModelTest, InitReadsItsKeysAndTheirDefaults) {
  BPMModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(kivo_test::InitModel(model, "BPMModel", ""), 0);
  EXPECT_EQ(model.chunk_size(), 256);
  EXPECT_EQ(model.chunk_shift(), 128);
  EXPECT_EQ(model.input_node_name(), "input_2:0");
  EXPECT_EQ(model.output_node_name(), "dense_6/Softmax:0");
  EXPECT_EQ(model.frame_settings().sample_rate, 11025);
  EXPECT_EQ(model.frame_settings().frame_shift, 512);
  EXPECT_EQ(model.frame_settings().pad_type, 1);
  EXPECT_EQ(model.mel_config().mel_dim, 40);
  EXPECT_EQ(model.mel_config().fmin, 20.0f);
  EXPECT_EQ(model.mel_config().fmax, 5000.0f);
  EXPECT_FALSE(model.mel_config().mel_use_log);
  EXPECT_FALSE(model.mel_config().duplicate);
  // The second Init runs on the same object, and each key given differs from its default, so a
  // value left over from the first Init would show.
  ASSERT_EQ(kivo_test::InitModel(model, "BPMModel",
                                 "<chunk_size>64</chunk_size><use_log>true</use_log>"
                                 "<mel_dim>20</mel_dim>"),
            0);
  EXPECT_EQ(model.chunk_size(), 64);
  EXPECT_TRUE(model.mel_config().mel_use_log);
  EXPECT_EQ(model.mel_config().mel_dim, 20);
}

// R = n / 512 + 1 frames; windows of 256 frames every 128.
TEST(BPMModelTest, WindowCountsAndShapes) {
  struct Case {
    int64_t samples;
    size_t calls;
  };
  for (const Case& c :
       {Case{196096, 2}, Case{131072, 1}, Case{1000, 1}, Case{(256 + 128 - 1) * 512, 2}}) {
    // A fresh model and decoder per case keep the recorded calls from adding up across cases.
    Scripted s("BPMModel", kNames);
    s.decoder->SetOutput("score", std::vector<float>(200, 0.1f));
    const std::vector<float> x = kivo_test::Tone(440.0, 11025, c.samples);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.samples;
    ASSERT_EQ(s.decoder->calls().size(), c.calls) << c.samples;
    for (const auto& call : s.decoder->calls()) {
      ASSERT_EQ(call.size(), 1u);
      EXPECT_EQ(call[0].name, "in");
      // The shape is batch, mel bands, frames, channel: the bands come before the frames.
      EXPECT_EQ(call[0].shape, (std::vector<int64_t>{1, 40, 256, 1}));
    }
  }
}

// Each window holds the mel values divided by the largest value the windows
// cover, band after band; frames past the end are zero.
TEST(BPMModelTest, FeedsScaledBandMajorWindows) {
  // The first length fills two overlapping windows. The second gives 40000 / 512 + 1 = 79 frames,
  // so its single window ends in 177 zero frames.
  for (int64_t n : {int64_t{196096}, int64_t{40000}}) {
    const std::vector<float> x = kivo_test::Tone(330.0, 11025, n);
    BPMModel defaults;
    ASSERT_EQ(kivo_test::InitModel(defaults, "BPMModel", ""), 0);
    // The expected values come from the front end run directly with the model's default settings,
    // so the test pins the windowing, scaling and layout and not the mel arithmetic itself.
    MelFeature direct(1024, 512, 1024, 1, 1, 11025, defaults.mel_config());
    direct.Process(x.data(), static_cast<int>(x.size()));
    const MatrixFloat mel = direct.GetOutput();
    const int64_t rows = mel.NumRows();
    const int64_t windows = rows > 256 ? (rows - 256) / 128 + 1 : 1;
    // Only frames that some window contains count towards the peak. With 300 frames there would be
    // one window, and the last 44 frames would neither be sent nor affect the scale.
    const int64_t covered = std::min<int64_t>(rows, (windows - 1) * 128 + 256);
    float peak = 0.0f;
    for (int64_t f = 0; f < covered; ++f)
      for (int64_t b = 0; b < 40; ++b) peak = std::max(peak, mel.At(f, b));
    // A peak of 0 would make the expected values below 0 / 0; the silent case has its own test.
    ASSERT_GT(peak, 0.0f);

    Scripted s("BPMModel", kNames);
    // A single score is enough, because only what the network is fed matters here.
    s.decoder->SetOutput("score", {1.0f});
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
    ASSERT_EQ(static_cast<int64_t>(s.decoder->calls().size()), windows);
    for (int64_t k = 0; k < windows; ++k) {
      const std::vector<float>& fed = s.decoder->calls()[static_cast<size_t>(k)][0].values;
      ASSERT_EQ(fed.size(), 40u * 256u);
      for (int64_t b = 0; b < 40; ++b) {
        for (int64_t l = 0; l < 256; ++l) {
          // Neighbouring windows share half their frames: frame 130 is position 130 of window 0
          // and position 2 of window 1.
          const int64_t f = k * 128 + l;
          const float expected = f < rows ? mel.At(f, b) / peak : 0.0f;
          // Each band takes 256 consecutive floats, so position 10 of band 3 is at 3 x 256 + 10 =
          // 778.
          ASSERT_FLOAT_EQ(fed[static_cast<size_t>(b * 256 + l)], expected) << k << " " << b;
        }
      }
    }
  }
}

// The index of the highest score is the class, and the tempo is that index plus 30: a peak at 90
// answers 120. On a tie the first index wins, so equal scores at 7 and 12 answer 37 and a flat
// list answers 30.
TEST(BPMModelTest, TempoIsTheBestClassPlus30) {
  struct Case {
    const char* what;
    std::vector<float> scores;
    float tempo;
  };
  std::vector<float> peak90(200, 0.01f);
  peak90[90] = 0.9f;
  std::vector<float> tie(200, 0.0f);
  tie[12] = 0.5f;
  tie[7] = 0.5f;
  const std::vector<Case> cases = {{"peak at 90", peak90, 120.0f},
                                   {"tie takes the lower index", tie, 37.0f},
                                   {"all equal", std::vector<float>(50, 0.2f), 30.0f}};
  const std::vector<float> x = kivo_test::Tone(440.0, 11025, 196096);
  for (const Case& c : cases) {
    Scripted s("BPMModel", kNames);
    s.decoder->SetOutput("score", c.scores);
    // Starting with three tensors shows that a successful run replaces the caller's old outputs
    // and does not append to them.
    std::vector<Tensor> outputs(3);
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.what;
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{c.tempo}) << c.what;
  }
}

// Silence scales by 1: the network sees zeros, nothing divides by zero.
TEST(BPMModelTest, SilenceFeedsZeros) {
  Scripted s("BPMModel", kNames);
  s.decoder->SetOutput("score", {0.0f, 1.0f});
  const std::vector<float> x(50000, 0.0f);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  for (float v : s.decoder->calls()[0][0].values) ASSERT_EQ(v, 0.0f);
  // The scores are still read for silent input: class 1 is the best, so the tempo is 1 + 30.
  EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{31.0f});
}

// Failures answer a status and leave the caller's outputs.
TEST(BPMModelTest, GuardedFailures) {
  // An empty line means the log is not compared for that case, not that nothing may be logged.
  struct Case {
    const char* what;
    std::string params;
    int64_t samples;
    std::vector<float> answer;
    int decoder_status;
    int status;
    std::string line;
  };
  // 20000 samples give 40 frames, enough for one window, so those cases fail for the reason they
  // name and not for lack of audio. The empty answer comes with decoder status 0, so the model
  // itself has to notice that there are no scores. The case without frames needs pad type 2, since
  // under the default even 1000 samples are enough for a call.
  const std::vector<Case> cases = {
      {"network fails", "", 20000, {1.0f}, 532, 532, ""},
      {"empty answer", "", 20000, {}, 0, kMusicBadOutputLength, ""},
      {"no frames",
       "<pad_type>2</pad_type>",
       500,
       {1.0f},
       0,
       kMusicNoEnoughAudio,
       "No mel outputs.\n"},
      {"chunk size 0", "<chunk_size>0</chunk_size>", 20000, {1.0f}, 0, kMusicBadRequest, ""},
      {"shift 0", "<chunk_shift>0</chunk_shift>", 20000, {1.0f}, 0, kMusicBadRequest, ""},
  };
  for (const Case& c : cases) {
    Scripted s("BPMModel", kNames + c.params);
    s.decoder->SetOutput("score", c.answer);
    s.decoder->SetForwardStatus(c.decoder_status);
    const std::vector<float> x = kivo_test::Tone(440.0, 11025, c.samples);
    // Two tensors are placed beforehand so that a failure path that clears or appends changes the
    // count.
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), c.status) << c.what;
    EXPECT_EQ(outputs.size(), 2u) << c.what;
    const std::vector<std::string> bodies = log.Bodies();
    if (!c.line.empty()) {
      EXPECT_EQ(bodies, std::vector<std::string>{c.line}) << c.what;
    }
  }
  // This model never went through Init and so has no decoder.
  BPMModel bare;
  Scripted s("BPMModel", kNames);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  // Both calls pass no input, so the differing statuses fix the order of the checks: the missing
  // decoder is reported before the missing input.
  EXPECT_EQ(bare.Forward({}, &outputs, nullptr), kMusicNullPredict);
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  // Comparing the whole list also fixes that each of the two calls logs exactly one line.
  EXPECT_EQ(log.Bodies(),
            (std::vector<std::string>{"Null predict handle.\n",
                                      "Invalid input num: 0, required at least one input.\n"}));
}

}  // namespace
}  // namespace kivo
