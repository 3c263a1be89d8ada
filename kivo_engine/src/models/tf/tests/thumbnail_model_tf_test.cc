// "ThumbnailModelTf": its keys and the settings it refuses, the three
// inputs it sends (mel units, position table, unit count), the start it
// chooses from the unit scores, its failures, and one run through the
// engine's C interface with a generated network, against the direct call
// and the network's naive forward pass.
#include "kivo_engine/src/models/tf/thumbnail_model_tf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using Scripted = kivo_test::ScriptedModel<ThumbnailModelTf>;
constexpr int kRate = 22050;
const std::string kNames =
    "<input_node_name>mel</input_node_name><input_pos_name>pos</input_pos_name>"
    "<input_node_wav_name>count</input_node_wav_name><output_node_name>score</output_node_name>";
// A cheap front end for the cases where only the unit scores matter.
const std::string kSmall = kNames +
                           "<fft_len>512</fft_len><window_len>512</window_len>"
                           "<frame_shift>2048</frame_shift><mel_dim>16</mel_dim>";

// Scores of `units` units: `value` on [first, last], `rest` elsewhere.
std::vector<float> Scores(int units, int first, int last, float value = 1.0f, float rest = 0.0f) {
  std::vector<float> s(static_cast<size_t>(units), rest);
  for (int u = first; u <= last; ++u) s[static_cast<size_t>(u)] = value;
  return s;
}

TEST(ThumbnailModelTfTest, InitReadsItsKeysAndRefusesWhatItCannotRun) {
  {
    ThumbnailModelTf model;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(kivo_test::InitModel(model, "ThumbnailModelTf", ""), 0);
    EXPECT_EQ(model.frame_settings().fft_len, 2048);
    EXPECT_EQ(model.frame_settings().frame_shift, 512);
    EXPECT_EQ(model.frame_settings().window_len, 2048);
    EXPECT_EQ(model.frame_settings().sample_rate, kRate);
    EXPECT_EQ(model.mel_config().mel_dim, 128);
    EXPECT_TRUE(model.mel_config().duplicate);
    EXPECT_EQ(model.mel_config().beta, 10000.0f);
    EXPECT_EQ(model.mel_config().epsilon, double{0.0001f});
    EXPECT_EQ(model.mel_config().max_value, -1.0f);
    EXPECT_EQ(model.target_length(), 30);
    EXPECT_EQ(model.shift_secs(), 6.0f);
    EXPECT_EQ(model.position_dim(), 256);
    EXPECT_EQ(model.input_dims(), (std::vector<int>{1, 1}));
    ASSERT_EQ(
        kivo_test::InitModel(model, "ThumbnailModelTf", kNames + "<shift_secs>2.5</shift_secs>"),
        0);
    EXPECT_EQ(model.shift_secs(), 2.5f);
    EXPECT_EQ(model.input_pos_name(), "pos");
    EXPECT_EQ(model.input_node_wav_name(), "count");
  }
  for (const char* params : {"<position_dim>255</position_dim>", "<position_dim>0</position_dim>",
                             "<input_dims>1</input_dims>", "<input_dims>2 1</input_dims>",
                             "<target_length>0</target_length>", "<frame_shift>0</frame_shift>",
                             "<sample_rate>0</sample_rate>", "<mel_dim>0</mel_dim>"}) {
    ThumbnailModelTf model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitModel(model, "ThumbnailModelTf", params), kMusicBadRequest) << params;
    EXPECT_EQ(log.Take().size(), 1u) << params;
  }
}

// 100 s: 33 units of 130 frames (4307 frames, the last 17 unused), a
// position table of 33 rows, the count 33. Units 14..23 (seconds 42..71)
// are the best 30 s; 6 s earlier is 36.
TEST(ThumbnailModelTfTest, HundredSecondsSendsThreeInputsAndStartsSixSecondsEarly) {
  const std::vector<float> x = kivo_test::Tone(440.0, kRate, 100 * kRate);
  Scripted s("ThumbnailModelTf", kNames);
  s.decoder->SetOutput("score", Scores(33, 14, 23));
  std::vector<Tensor> outputs(2);
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{36.0f});

  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const auto& call = s.decoder->calls()[0];
  ASSERT_EQ(call.size(), 3u);
  EXPECT_EQ(s.decoder->asked()[0], std::vector<std::string>{"score"});
  EXPECT_EQ(call[0].name, "mel");
  EXPECT_EQ(call[0].shape, (std::vector<int64_t>{33, 130, 128}));
  EXPECT_EQ(call[1].name, "pos");
  EXPECT_EQ(call[1].shape, (std::vector<int64_t>{1, 33, 256}));
  EXPECT_EQ(call[2].name, "count");
  EXPECT_EQ(call[2].shape, std::vector<int64_t>{1});
  EXPECT_EQ(call[2].data_type, 1);
  EXPECT_EQ(call[2].ints, std::vector<int32_t>{33});

  // The mel: the front end's first 33 x 130 frames, frame after frame.
  MelFeature direct(2048, 512, 2048, 1, 1, kRate, s.model.mel_config());
  direct.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat& mel = direct.Output();
  ASSERT_EQ(mel.NumRows(), 4307);
  const std::vector<float>& fed = call[0].values;
  ASSERT_EQ(fed.size(), 33u * 130u * 128u);
  for (int64_t f = 0; f < 33 * 130; f += 7) {
    for (int64_t b = 0; b < 128; ++b)
      ASSERT_EQ(fed[static_cast<size_t>(f * 128 + b)], mel.At(f, b));
  }

  // Row 0 zeros; row i, columns j and j + 1: sin and cos of i / 10000^(j / 256).
  const std::vector<float>& pos = call[1].values;
  ASSERT_EQ(pos.size(), 33u * 256u);
  for (size_t j = 0; j < 256; ++j) EXPECT_EQ(pos[j], 0.0f) << j;
  EXPECT_FLOAT_EQ(pos[256], std::sin(1.0f));
  EXPECT_FLOAT_EQ(pos[257], std::cos(1.0f));
  for (int i : {2, 17, 32}) {
    for (int j : {0, 10, 128, 254}) {
      const double a = i / std::pow(10000.0, j / 256.0);
      EXPECT_NEAR(pos[static_cast<size_t>(i * 256 + j)], std::sin(a), 1e-5) << i << " " << j;
      EXPECT_NEAR(pos[static_cast<size_t>(i * 256 + j + 1)], std::cos(a), 1e-5) << i << " " << j;
    }
  }
}

TEST(ThumbnailModelTfTest, ChosenStarts) {
  struct Case {
    const char* what;
    int seconds;
    std::vector<float> scores;
    float start;
  };
  std::vector<float> two_peaks = Scores(33, 10, 14);
  for (int u = 25; u <= 29; ++u) two_peaks[static_cast<size_t>(u)] = 1.0f;
  const std::vector<Case> cases = {
      {"best window at 6 s", 100, Scores(33, 2, 11), 0.0f},
      {"best window at 42 s", 100, Scores(33, 14, 23), 36.0f},
      // Windows from 15 s and from 60 s hold equal sums: the earliest wins.
      {"equal sums", 100, two_peaks, 9.0f},
      // Each unit scores relative to the best; every window sums far below
      // zero, and the one holding unit 30 and the unscored last second wins.
      {"deeply negative", 100, Scores(33, 30, 30, 1.0f, -1000.0f), 64.0f},
      // Shorter than the thumbnail: the whole song from its start.
      {"20 s song", 20, Scores(6, 3, 3), 0.0f},
  };
  for (const Case& c : cases) {
    Scripted s("ThumbnailModelTf", kSmall);
    s.decoder->SetOutput("score", c.scores);
    const std::vector<float> x = kivo_test::Tone(300.0, kRate, c.seconds * kRate);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0) << c.what;
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(kivo_test::TensorValues(outputs[0]), std::vector<float>{c.start}) << c.what;
  }
}

TEST(ThumbnailModelTfTest, FailuresLeaveTheOutputsAlone) {
  const std::vector<float> song = kivo_test::Tone(300.0, kRate, 40 * kRate);
  std::vector<float> with_nan = Scores(13, 2, 4);
  with_nan[5] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> audio;
    std::vector<float> scores;
    int decoder_status;
    int status;
    size_t calls;
  };
  const std::vector<Case> cases = {
      {"under 3 s", std::vector<float>(3 * kRate - 1, 0.1f), Scores(1, 0, 0), 0,
       kMusicNoEnoughAudio, 0},
      {"no positive score", song, Scores(13, 0, 12, 0.0f), 0, kMusicNoEnoughAudio, 1},
      {"negative scores", song, Scores(13, 0, 12, -0.5f), 0, kMusicNoEnoughAudio, 1},
      {"a score short", song, Scores(12, 0, 3), 0, kMusicBadOutputLength, 1},
      {"NaN score", song, with_nan, 0, kMusicBadOutputLength, 1},
      {"network fails", song, Scores(13, 0, 3), 532, 532, 1},
  };
  for (const Case& c : cases) {
    Scripted s("ThumbnailModelTf", kSmall);
    s.decoder->SetOutput("score", c.scores);
    s.decoder->SetForwardStatus(c.decoder_status);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(kivo_test::AudioInput(c.audio), &outputs, nullptr), c.status)
        << c.what;
    const std::vector<kivo_test::LogRecord> records = log.Take();
    EXPECT_EQ(outputs.size(), 2u) << c.what;
    EXPECT_EQ(s.decoder->calls().size(), c.calls) << c.what;
    if (c.decoder_status == 0) {
      ASSERT_EQ(records.size(), 1u) << c.what;
      EXPECT_EQ(records[0].level, "ERROR");
    }
  }
  Scripted s("ThumbnailModelTf", kSmall);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(),
            std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"});
}

// --- Through the engine: 40 s at 8 kHz, 8 bands every 256 samples: 13
// units of 96 frames; a position table 4 wide. The network scores each
// unit's 768 values with one weight row; two more heads read the position
// table and the count so that every input is used. The start moves 1.5 s
// earlier.

struct ThumbnailNetwork {
  std::string description;
  std::string weights;
  std::vector<float> w;
  float bias = 0.5f;
};

ThumbnailNetwork MakeThumbnailNetwork() {
  ThumbnailNetwork net;
  net.description =
      "3 3 0\nmel 13 1 1 768 4 0\npos 1 1 1 52 4 0\ncount 1 1 1 1 4 0\n"
      "InnerProduct score 1 1 0 4 0 4 0 4 0 mel score\n"
      "InnerProduct pos_out 1 1 0 4 0 4 0 4 0 pos pos_out\n"
      "InnerProduct count_out 1 1 0 4 0 4 0 4 0 count count_out\n";
  net.w = kivo_test::RandomFloats(768, 29, 1.0f / 768.0f);
  kivo_test::AppendFloats(&net.weights, net.w);
  kivo_test::AppendFloats(&net.weights, {net.bias});
  kivo_test::AppendFloats(&net.weights, kivo_test::RandomFloats(52, 30));
  kivo_test::AppendFloats(&net.weights, {0.0f});
  kivo_test::AppendFloats(&net.weights, {1.0f, 0.0f});
  return net;
}

const char kEngineParams[] =
    "<input_node_name>mel</input_node_name><input_pos_name>pos</input_pos_name>"
    "<input_node_wav_name>count</input_node_wav_name><output_node_name>score</output_node_name>"
    "<sample_rate>8000</sample_rate><fft_len>256</fft_len><frame_shift>256</frame_shift>"
    "<mel_dim>8</mel_dim><position_dim>4</position_dim><shift_secs>1.5</shift_secs>";

float RunEngine(const std::string& container, const std::vector<float>& x) {
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  float start = -1.0f;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "music_model", -1) !=
      0) {
    ADD_FAILURE() << "engine";
    return start;
  }
  int32_t count = 0;
  if (KIVOExecutorCreate(engine, &executor, "music_model") == 0 &&
      KIVOExecutorStart(executor) == 0 &&
      KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0) == 0 &&
      KIVOExecutorForward(executor) == 0 && KIVOGetOutputNum(executor, &count) == 0) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(KIVOGetOutput(executor, 0, &start, 1), 0);
  } else {
    ADD_FAILURE() << "executor";
  }
  if (executor != nullptr) KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
  return start;
}

TEST(ThumbnailModelTfTest, EngineRunMatchesTheDirectCallAndTheNetwork) {
  // A swell every 7 s makes the units differ.
  std::vector<float> x(40 * 8000);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    x[i] = static_cast<float>((0.2 + 0.2 * std::sin(2.0 * M_PI * t / 7.0)) *
                              std::sin(2.0 * M_PI * (300.0 + 40.0 * t) * t));
  }
  const ThumbnailNetwork net = MakeThumbnailNetwork();
  const std::string xml =
      kivo_test::ModelXml("ThumbnailModelTf", "ferrolin", "music_model", kEngineParams);
  const float engine =
      RunEngine(kivo_test::BuildModelContainer(xml, net.description, net.weights), x);

  ThumbnailModelTf direct;
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture quiet;
    ASSERT_EQ(direct.Init(pack.model()), 0);
    ASSERT_EQ(direct.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  }
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(engine, kivo_test::TensorValues(outputs[0])[0]);

  // The same settings given to the from-file constructor; an unreadable
  // path leaves a model without a network.
  const std::string path = kivo_test::ScratchFile("thumbnail.model");
  {
    std::ofstream file(path, std::ios::binary);
    const std::string container = kivo_test::BuildModelContainer(xml, net.description, net.weights);
    file.write(container.data(), static_cast<std::streamsize>(container.size()));
  }
  {
    kivo_test::LogCapture quiet;
    ThumbnailModelTf from_file(path, 256, 256, 0, 1, 1, 8000, 8, "mel", "pos", "count", "score", 30,
                               1.5f, 4, {1, 1}, -1.0f, 1.0f, 10000.0f, 0.0001f, 0.0f, 0.0f, true);
    EXPECT_EQ(from_file.frame_settings().window_len, 256);
    std::vector<Tensor> from_file_outputs;
    ASSERT_EQ(from_file.Forward(kivo_test::AudioInput(x), &from_file_outputs, nullptr), 0);
    EXPECT_EQ(kivo_test::TensorValues(from_file_outputs[0]), std::vector<float>{engine});
    ThumbnailModelTf missing(path + ".missing", 256, 256, 0, 1, 1, 8000, 8, "mel", "pos", "count",
                             "score", 30, 1.5f, 4, {1, 1}, -1.0f, 1.0f, 10000.0f, 0.0001f, 0.0f,
                             0.0f, true);
    EXPECT_EQ(missing.Forward(kivo_test::AudioInput(x), &from_file_outputs, nullptr),
              kMusicNullPredict);
  }

  // The unit scores of the fed mel in double, each unit's over its three
  // seconds, every 30 s stretch summed directly.
  Scripted s("ThumbnailModelTf", kEngineParams);
  s.decoder->SetOutput("score", std::vector<float>(13, 1.0f));
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  const std::vector<float>& mel = s.decoder->calls()[0][0].values;
  ASSERT_EQ(s.decoder->calls()[0][0].shape, (std::vector<int64_t>{13, 96, 8}));
  std::vector<double> unit(13);
  double top = 0.0;
  for (size_t u = 0; u < 13; ++u) {
    double sum = net.bias;
    for (size_t k = 0; k < 768; ++k) sum += double{net.w[k]} * mel[u * 768 + k];
    unit[u] = sum;
    top = std::max(top, sum);
  }
  ASSERT_GT(top, 0.0);
  int best = 0;
  double best_sum = -1e300;
  for (int i = 0; i + 30 <= 40; ++i) {
    double sum = 0.0;
    for (int j = i; j < i + 30; ++j) sum += j < 39 ? unit[static_cast<size_t>(j / 3)] / top : 0.0;
    if (sum > best_sum + 1e-9) {
      best_sum = sum;
      best = i;
    }
  }
  EXPECT_EQ(engine, std::max(0.0f, static_cast<float>(best) - 1.5f));
  EXPECT_GT(engine, 0.0f);
}

}  // namespace
}  // namespace kivo
