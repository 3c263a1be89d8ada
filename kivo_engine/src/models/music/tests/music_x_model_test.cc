// "MusicXModel": its keys and the deprecation line, the settings it
// refuses, the down-beat selection, the self-similarity and novelty curve
// against a double-precision loop, the v1 and v2 grids (flat curves
// included), Forward with a fake beat tracker (missing tracker, fallback,
// segment starts and padding, the grids end to end), the beat tracker with a
// generated network on a sox noise-burst train brought to 22.05 kHz, and
// the model through the engine's C interface.
#include "kivo_engine/src/models/music/music_x_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

const char kDeprecation[] = "DeprecationWarning\xEF\xBC\x9ASuggest to use MusicXModel V2.\n";

std::string XmlWith(const std::string& params, const std::string& decoder = "none",
                    const std::string& extra = "") {
  return kivo_test::ModelXml("MusicXModel", decoder, "music_x_model", params, extra);
}

int InitWith(MusicXModel& model, const std::string& xml) {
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

std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

std::vector<float> Noise(size_t n, uint32_t seed = 9) { return kivo_test::RandomFloats(n, seed); }

// A stand-in beat tracker: answers the given (time, position) values and
// keeps the audio it was given.
class FakeBeatTracker : public BasicModel {
 public:
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override {
    heard.push_back(Values(inputs.at(0)));
    contexts.push_back(context);
    if (status != 0) return status;
    outputs->clear();
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(answer.size())}), 0,
                          answer.data());
    return 0;
  }
  std::vector<float> answer;
  int status = 0;
  std::vector<std::vector<float>> heard;
  std::vector<BaseContext*> contexts;
};

// One-second segments at 16 kHz, batches of `chunk` segments, a scripted
// network and a fake tracker.
struct Scripted {
  explicit Scripted(float version, int chunk = 8, const std::string& more = "") {
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, XmlWith("<model_version>" + std::to_string(version) +
                                      "</model_version><streaming_spec_time>1"
                                      "</streaming_spec_time><chunk_size>" +
                                      std::to_string(chunk) + "</chunk_size>" + more)),
              0);
    model.SetDecoder(decoder);
    model.SetModelData({{"beat_tracking_model", tracker}}, {}, "");
  }
  // Embedding s of the batch: `dim` values, all equal to values[s].
  void Embeddings(const std::vector<float>& values, int chunk, int dim = 3) {
    std::vector<float> out(static_cast<size_t>(chunk * dim), 0.0f);
    for (size_t s = 0; s < values.size(); ++s) {
      std::fill_n(out.begin() + static_cast<int64_t>(s) * dim, dim, values[s]);
    }
    decoder->SetOutput("embed_output", out);
  }
  MusicXModel model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
  std::shared_ptr<FakeBeatTracker> tracker = std::make_shared<FakeBeatTracker>();
};

TEST(MusicXModelTest, InitReadsItsKeysAndLogsTheDeprecationForVersion1Only) {
  MusicXModel model;
  {
    kivo_test::LogCapture log;
    ASSERT_EQ(InitWith(model, XmlWith("")), 0);
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].body, kDeprecation);
  }
  EXPECT_EQ(model.model_version(), 1.0f);
  EXPECT_EQ(model.frame_settings().fft_len, 512);
  EXPECT_EQ(model.frame_settings().frame_shift, 256);
  EXPECT_EQ(model.frame_settings().window_len, 512);
  EXPECT_EQ(model.frame_settings().pad_type, 1);
  EXPECT_EQ(model.frame_settings().window_type, 1);
  EXPECT_EQ(model.frame_settings().sample_rate, 16000);
  EXPECT_EQ(model.input_node_name(), "audio_spec_input");
  EXPECT_EQ(model.output_node_names(), (std::vector<std::string>{"embed_output"}));
  EXPECT_EQ(model.input_dims(), (std::vector<int32_t>{32, 257, 626}));
  EXPECT_EQ(model.streaming_spec_time(), 10);
  EXPECT_EQ(model.chunk_size(), 32);

  for (const char* version : {"2", "1.5"}) {
    kivo_test::LogCapture log;
    ASSERT_EQ(InitWith(model, XmlWith(std::string("<model_version>") + version +
                                      "</model_version><chunk_size>4</chunk_size>")),
              0);
    EXPECT_TRUE(log.Bodies().empty()) << version;
    EXPECT_EQ(model.chunk_size(), 4);
  }
}

// Settings that could never run are refused at Init, and Forward refuses
// to run on them; no tracker is asked.
TEST(MusicXModelTest, SettingsThatCouldNeverRunAreRefusedAtInit) {
  const char* const refused[] = {
      "<streaming_spec_time>0</streaming_spec_time>", "<streaming_spec_time>-3</streaming_spec_time>",
      "<sample_rate>0</sample_rate>",                 "<chunk_size>0</chunk_size>",
      "<pad_type>7</pad_type>",                       "<frame_shift>0</frame_shift>",
      "<sample_rate>100</sample_rate>",  // below what the rate converter takes
      "<streaming_spec_time>100000</streaming_spec_time>"};
  const std::vector<float> x = Noise(16000);
  for (const char* params : refused) {
    MusicXModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(InitWith(model, XmlWith(std::string("<model_version>2</model_version>") + params)),
              kMusicBadRequest)
        << params;
    auto tracker = std::make_shared<FakeBeatTracker>();
    model.SetDecoder(std::make_shared<kivo_test::ScriptedDecoder>());
    model.SetModelData({{"beat_tracking_model", tracker}}, {}, "");
    std::vector<Tensor> outputs(1);
    EXPECT_EQ(model.Forward(Audio(x), &outputs, nullptr), kMusicBadRequest) << params;
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(tracker->heard.empty());
    EXPECT_FALSE(log.Bodies().empty());
  }
}

// The selection's cases, with a duration of 10 s.
TEST(MusicXModelTest, DownBeatSelection) {
  struct Case {
    const char* what;
    std::vector<float> values;
    float version;
    std::vector<float> starts;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"v1 drops its last start", {3.0f, 1.0f}, 1.0f, {0.0f}},
      {"v2 keeps it", {3.0f, 1.0f}, 2.0f, {0.0f, 3.0f}},
      {"v3 selects as v2", {3.0f, 1.0f}, 3.0f, {0.0f, 3.0f}},
      {"v2 without down beat", {1.0f, 2.0f, 2.0f, 3.0f}, 2.0f, {}},
      {"v1 without down beat", {1.0f, 2.0f}, 1.0f, {}},
      {"v1 without values", {}, 1.0f, {0.0f}},
      {"later than the duration", {3.0f, 1.0f, 10.5f, 1.0f}, 2.0f, {0.0f, 3.0f}},
      {"0.4 s after the last kept", {1.0f, 1.0f, 1.4f, 1.0f, 1.9f, 1.0f}, 2.0f, {0.0f, 1.0f, 1.9f}},
      {"a first down beat at 0.2 s", {0.2f, 1.0f, 0.6f, 1.0f, 0.7f, 1.0f}, 2.0f, {0.0f, 0.2f, 0.7f}},
      {"positions other than 1", {2.0f, 1.0001f, 3.0f, 4.0f, 4.0f, 1.0f}, 2.0f, {0.0f, 4.0f}},
      {"a trailing odd value", {2.0f, 1.0f, 5.0f}, 2.0f, {0.0f, 2.0f}},
      {"negative and non-finite times", {-1.0f, 1.0f, nan, 1.0f, 2.0f, 1.0f}, 2.0f, {0.0f, 2.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MusicXModel::SelectDownBeats(c.values.data(), static_cast<int64_t>(c.values.size()),
                                           10.0f, c.version),
              c.starts)
        << c.what;
  }
}

// G = M^T M and the novelty curve of a 12-column matrix against the same
// computation in double.
TEST(MusicXModelTest, SelfSimilarityAndNoveltyMatchADoublePrecisionLoop) {
  constexpr int kDim = 20;
  constexpr int kCols = 12;
  const std::vector<float> values = kivo_test::RandomFloats(kDim * kCols, 31, 1.0f);
  MatrixFloat m(kDim, kCols);
  for (int c = 0; c < kCols; ++c) {
    for (int r = 0; r < kDim; ++r) m.At(r, c) = values[static_cast<size_t>(c * kDim + r)];
  }
  const MatrixFloat g = MusicXModel::SelfSimilarity(m);
  ASSERT_EQ(g.NumRows(), kCols);
  ASSERT_EQ(g.NumCols(), kCols);
  std::vector<double> gd(kCols * kCols);
  for (int i = 0; i < kCols; ++i) {
    for (int j = 0; j < kCols; ++j) {
      double dot = 0.0, scale = 0.0;
      for (int r = 0; r < kDim; ++r) {
        dot += double{m.At(r, i)} * m.At(r, j);
        scale += std::fabs(double{m.At(r, i)} * m.At(r, j));
      }
      gd[static_cast<size_t>(i * kCols + j)] = dot;
      EXPECT_NEAR(g.At(i, j), dot, 4e-6 * scale) << i << "," << j;
    }
  }
  std::vector<double> n(kCols, 0.0);
  const double w = 0.5697828;
  for (int i = 1; i < kCols; ++i) {
    const auto at = [&](int r, int c) { return gd[static_cast<size_t>(r * kCols + c)]; };
    n[static_cast<size_t>(i)] = w * (at(i - 1, i - 1) - at(i - 1, i) - at(i, i - 1) + at(i, i));
  }
  const double mn = std::min(0.0, *std::min_element(n.begin(), n.end()));
  const double mx = std::max(0.0, *std::max_element(n.begin(), n.end()));
  const std::vector<float> curve = MusicXModel::NoveltyCurve(g);
  ASSERT_EQ(curve.size(), static_cast<size_t>(kCols));
  EXPECT_EQ(curve[0], 0.0f);
  for (int i = 0; i < kCols; ++i) {
    EXPECT_NEAR(curve[static_cast<size_t>(i)], (n[static_cast<size_t>(i)] + mn) / (mx + mn), 1e-5)
        << i;
  }
  EXPECT_EQ(*std::max_element(curve.begin(), curve.end()), 1.0f);
}

// Embeddings of `dim` equal values per segment.
std::vector<float> Constant(const std::vector<float>& per_segment, int dim = 2) {
  std::vector<float> e;
  for (float v : per_segment) e.insert(e.end(), static_cast<size_t>(dim), v);
  return e;
}

std::vector<std::vector<float>> GridOf(const std::vector<Tensor>& outputs) {
  std::vector<std::vector<float>> grid;
  for (const Tensor& t : outputs) grid.push_back(Values(t));
  return grid;
}

TEST(MusicXModelTest, GridVersion2) {
  std::vector<Tensor> outputs;
  // Segments 0 and 1 alike, the music changes at 4 s and stays.
  ASSERT_EQ(MusicXModel::GridV2({0, 2, 4, 6, 8}, Constant({1, 1, 5, 5.5f, 5.2f}), 5, 2, &outputs),
            0);
  EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{4}, {0, 4, 4, 1, 8, 2}}));

  // d = 1 in eleven starts: 1, 3, 5, 7, 9 numbered 1 to 4, then 1 again.
  outputs.clear();
  std::vector<float> times;
  for (int k = 0; k < 11; ++k) times.push_back(static_cast<float>(k));
  ASSERT_EQ(MusicXModel::GridV2(times, Constant({0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), 11, 2,
                                &outputs),
            0);
  EXPECT_EQ(GridOf(outputs),
            (std::vector<std::vector<float>>{{1}, {1, 1, 3, 2, 5, 3, 7, 4, 9, 1}}));

  // The last start is never chosen, however large its change.
  outputs.clear();
  ASSERT_EQ(MusicXModel::GridV2({0, 2, 4}, Constant({1, 1.5f, 9}), 3, 2, &outputs), 0);
  EXPECT_EQ(GridOf(outputs)[0], (std::vector<float>{2}));
}

TEST(MusicXModelTest, GridVersion1) {
  std::vector<Tensor> outputs;
  // One segment: the duration is the only candidate.
  ASSERT_EQ(MusicXModel::GridV1({0, 7.5f}, Constant({2}), 1, 2, &outputs), 0);
  EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{7.5f}, {7.5f, 1}}));
  // Two differing segments: the down beat between them.
  outputs.clear();
  ASSERT_EQ(MusicXModel::GridV1({0, 3, 9}, Constant({1, 4}), 2, 2, &outputs), 0);
  EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{3}, {3, 1, 9, 2}}));
  // Six segments, the largest change into segment 1 (the first down beat):
  // out of range, so the best of tau 2 .. 4 wins, here tau 3.
  outputs.clear();
  ASSERT_EQ(MusicXModel::GridV1({0, 1, 2, 3, 4, 5, 6}, Constant({0, 9, 9, 8, 8, 8}), 6, 2, &outputs),
            0);
  EXPECT_EQ(GridOf(outputs),
            (std::vector<std::vector<float>>{{3}, {1, 3, 2, 4, 3, 1, 4, 2, 5, 3, 6, 4}}));
  // Seven segments whose largest in-range change is at the last candidate
  // (tau 5): the second best (tau 3) is taken.
  outputs.clear();
  ASSERT_EQ(MusicXModel::GridV1({0, 1, 2, 3, 4, 5, 6, 7}, Constant({0, 0, 0, 1, 1, 4, 4}), 7, 2,
                                &outputs),
            0);
  EXPECT_EQ(GridOf(outputs)[0], (std::vector<float>{3}));
  // Lists that do not match the counts are refused.
  kivo_test::LogCapture quiet;
  EXPECT_EQ(MusicXModel::GridV1({0, 1}, Constant({1}), 2, 2, &outputs), kMusicBadOutputLength);
  EXPECT_EQ(MusicXModel::GridV2({0, 1}, {1.0f}, 2, 2, &outputs), kMusicBadOutputLength);
}

// Every embedding alike: no boundary, never NaN. The earliest candidate
// starts the grid and positions stay within 1 to 4.
TEST(MusicXModelTest, AFlatCurveHasNoBoundary) {
  MatrixFloat same(4, 6);
  for (int c = 0; c < 6; ++c) {
    for (int r = 0; r < 4; ++r) same.At(r, c) = 0.3f * static_cast<float>(r + 1);
  }
  for (float v : MusicXModel::NoveltyCurve(MusicXModel::SelfSimilarity(same))) EXPECT_EQ(v, 0.0f);
  std::vector<Tensor> outputs;
  ASSERT_EQ(MusicXModel::GridV2({0, 2, 4, 6}, Constant({1, 1, 1, 1}), 4, 2, &outputs), 0);
  EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{0}, {0, 1, 4, 2}}));
  outputs.clear();
  ASSERT_EQ(MusicXModel::GridV1({0, 1, 2, 3, 4, 5, 6}, Constant({1, 1, 1, 1, 1, 1}), 6, 2,
                                &outputs),
            0);
  const std::vector<std::vector<float>> grid = GridOf(outputs);
  EXPECT_EQ(grid[0], (std::vector<float>{2}));
  for (size_t i = 1; i < grid[1].size(); i += 2) {
    EXPECT_TRUE(grid[1][i] >= 1.0f && grid[1][i] <= 4.0f) << grid[1][i];
  }
  // Non-finite embeddings tell nothing either.
  outputs.clear();
  const float inf = std::numeric_limits<float>::infinity();
  ASSERT_EQ(MusicXModel::GridV2({0, 2, 4}, Constant({1, inf, std::nanf("")}), 3, 2, &outputs), 0);
  for (const std::vector<float>& t : GridOf(outputs)) {
    for (float v : t) EXPECT_TRUE(std::isfinite(v));
  }
}

// ---- Forward with a fake tracker ----

// No relied tracker: a status, nothing thrown, the network not run.
TEST(MusicXModelTest, WithoutTheReliedTrackerForwardAnswersAStatus) {
  Scripted s(2.0f);
  s.model.SetModelData({}, {}, "");
  const std::vector<float> x = Noise(16000);
  std::vector<Tensor> outputs(1);
  kivo_test::LogCapture log;
  int status = 0;
  EXPECT_NO_THROW(status = s.model.Forward(Audio(x), &outputs, nullptr));
  EXPECT_EQ(status, kMusicNoBeatTracker);
  EXPECT_EQ(log.Bodies(),
            (std::vector<std::string>{"Failed to find relied model : beat_tracking_model\n"}));
  EXPECT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(s.decoder->calls().empty());

  s.model.SetModelData({{"beat_tracking_model", nullptr}}, {}, "");
  kivo_test::LogCapture quiet;
  EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), kMusicNoBeatTracker);
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
}

// The tracker's status passes up; without a down beat the answer is half
// the duration, with its ERROR line and no network run.
TEST(MusicXModelTest, TrackerFailureAndTheFallback) {
  const std::vector<float> x = Noise(40000);  // 2.5 s
  {
    Scripted s(2.0f);
    s.tracker->status = 532;
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 532);
    EXPECT_EQ(outputs.size(), 2u);
  }
  const struct {
    float version;
    std::vector<float> answer;
  } fallbacks[] = {{2.0f, {}}, {2.0f, {0.5f, 2.0f, 1.0f, 3.0f}}, {1.0f, {0.5f, 2.0f}}};
  for (const auto& f : fallbacks) {
    Scripted s(f.version);
    s.tracker->answer = f.answer;
    std::vector<Tensor> outputs(3);
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    const std::vector<kivo_test::LogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].body, "No Beat Time Detected\n");
    EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{1.25f}, {1.25f, 1.0f}}));
    EXPECT_TRUE(s.decoder->calls().empty());
  }
}

// The grids end to end: v2 over down beats at 2, 4, 6 and 8 s whose
// embeddings change most at 4 s; v1 over a tracker that answered nothing
// (one segment, times 0 and T).
TEST(MusicXModelTest, ForwardGrids) {
  const std::vector<float> x = Noise(16000 * 9);  // T = 9 s
  {
    Scripted s(2.0f, 5);
    s.tracker->answer = {1.0f, 2.0f, 2.0f, 1.0f, 3.0f, 2.0f, 4.0f, 1.0f, 6.0f, 1.0f, 8.0f, 1.0f};
    s.Embeddings({1, 1, 5, 5.5f, 5.2f}, 5);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{4}, {0, 4, 4, 1, 8, 2}}));
    ASSERT_EQ(s.decoder->calls().size(), 1u);
    EXPECT_EQ(s.decoder->calls()[0][0].shape, (std::vector<int64_t>{5, 257, 63}));
  }
  {
    Scripted s(1.0f);
    s.Embeddings({2}, 8);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{9}, {9, 1}}));
  }
}

// A segment starts at its down beat's sample, rounded; one that reaches
// past the end is the rest of the signal followed by zeros; the rows after
// the last segment are zeros. The tracker hears the signal at 44.1 kHz.
TEST(MusicXModelTest, SegmentsStartAtTheirDownBeatsAndArePaddedAtTheEnd) {
  Scripted s(2.0f, 4);
  const std::vector<float> x = Noise(52800);  // 3.3 s
  // 1.00003 s is sample 16000.48, 2.7 s sample 43200 (9600 samples left).
  s.tracker->answer = {1.00003f, 1.0f, 2.7f, 1.0f};
  s.Embeddings({1, 2, 3}, 4);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(s.tracker->heard.size(), 1u);
  EXPECT_NEAR(static_cast<double>(s.tracker->heard[0].size()), 52800 * 44100.0 / 16000,
              0.01 * 52800 * 44100.0 / 16000);

  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const std::vector<float>& fed = s.decoder->calls()[0][0].values;
  const int frames = 63, bins = 257;
  ASSERT_EQ(fed.size(), static_cast<size_t>(4 * frames * bins));
  std::vector<float> tail(16000, 0.0f);
  std::copy(x.begin() + 43200, x.end(), tail.begin());
  const std::vector<const float*> segments = {x.data(), x.data() + 16000, tail.data()};
  SpectrumProcessor spectrum(512, 256, 512, 1, 1);
  for (size_t seg = 0; seg < segments.size(); ++seg) {
    spectrum.Process(segments[seg], 16000);
    const MatrixFloat& m = spectrum.Output();
    for (int b = 0; b < bins; ++b) {
      for (int k = 0; k < frames; ++k) {
        ASSERT_EQ(fed[static_cast<size_t>(k + frames * (b + seg * bins))], m.At(k, b) * m.At(k, b))
            << seg << " " << b << " " << k;
      }
    }
  }
  for (size_t i = 3 * frames * bins; i < fed.size(); ++i) ASSERT_EQ(fed[i], 0.0f);
}

// ---- The beat tracker with a generated network on a noise-burst train ----

constexpr int kTrackerChunk = 600;
constexpr int kTrackerDim = 314;

// Ten bursts every 0.5 s made at 44.1 kHz and brought to 22.05 kHz by sox.
std::vector<float> Bursts22k(std::string* why) {
  if (kivo_test::NoiseBursts44k(10, why).empty()) return {};
  const std::string wav = kivo_test::ScratchFile("bursts22k.wav");
  const std::string command = "sox '" + kivo_test::ScratchFile("bursts44k.wav") + "' -r 22050 '" +
                              wav + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    *why = "sox failed";
    return {};
  }
  const kivo_test::WavSamples train = kivo_test::ReadPcm16Wav(wav);
  if (!train.readable || train.rate != 22050 || train.samples.empty()) {
    *why = "the resampled bursts could not be read";
    return {};
  }
  return train.samples;
}

// Passes Forward on to a real tracker and keeps the audio it heard.
class RecordingTracker : public BasicModel {
 public:
  explicit RecordingTracker(std::shared_ptr<BasicModel> inner) : inner_(std::move(inner)) {}
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override {
    heard.push_back(Values(inputs.at(0)));
    const int status = inner_->Forward(inputs, outputs, context);
    if (status == 0 && !outputs->empty()) answers.push_back(Values(outputs->at(0)));
    return status;
  }
  std::vector<std::vector<float>> heard;
  std::vector<std::vector<float>> answers;

 private:
  std::shared_ptr<BasicModel> inner_;
};

// The first sample of each burst: where the level first passes 0.05 after
// at least 0.2 s below it.
std::vector<double> BurstOnsets(const std::vector<float>& x, int rate) {
  std::vector<double> onsets;
  int64_t quiet = rate;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > 0.05f) {
      if (quiet > rate / 5) onsets.push_back(static_cast<double>(i) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

class MusicXBurstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    audio_ = Bursts22k(&why);
    if (audio_.empty()) GTEST_SKIP() << why;
    // The tracker's network is sized for the converted signal's frames.
    const int64_t frames = static_cast<int64_t>(audio_.size()) * 2 / 441 + 1;
    chunks_ = frames / kTrackerChunk + 1;
    ASSERT_EQ(chunks_, 1);
  }

  std::shared_ptr<RecordingTracker> Tracker(const kivo_test::FrameClassNetwork& net) {
    packs_.push_back(std::make_unique<kivo_test::HeldModelPack>(
        kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin", "beat_tracking_model",
                            "<input_node_name>data</input_node_name><output_node_name>" +
                                net.output + "</output_node_name>"),
        net.description, net.weights));
    auto tracker = std::make_shared<BeatTrackingModelTf>();
    EXPECT_EQ(tracker->Init(packs_.back()->model()), 0);
    return std::make_shared<RecordingTracker>(tracker);
  }

  std::vector<float> audio_;
  int64_t chunks_ = 0;
  std::vector<std::unique_ptr<kivo_test::HeldModelPack>> packs_;
};

// The tracker hears 44.1 kHz audio of twice the input's length (within 1 %)
// with the bursts still every 0.5 s; the grid is built from its down beats.
TEST_F(MusicXBurstTest, TheTrackerHears44kAudioAndTheGridUsesItsDownBeats) {
  const kivo_test::FrameClassNetwork net =
      kivo_test::MakeFrameClassNetwork(chunks_ * kTrackerChunk, kTrackerDim);
  const std::shared_ptr<RecordingTracker> tracker = Tracker(net);
  Scripted s(2.0f, 8, "<sample_rate>22050</sample_rate>");
  s.model.SetModelData({{"beat_tracking_model", tracker}}, {}, "");
  s.Embeddings({1, 2, 3, 4, 5, 6, 7, 8}, 8);
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(Audio(audio_), &outputs, nullptr), 0);
  ASSERT_EQ(tracker->heard.size(), 1u);
  const std::vector<float>& heard = tracker->heard[0];
  EXPECT_NEAR(static_cast<double>(heard.size()), 2.0 * audio_.size(), 0.01 * 2.0 * audio_.size());
  const std::vector<double> onsets = BurstOnsets(heard, 44100);
  ASSERT_EQ(onsets.size(), 10u);
  for (size_t k = 0; k < onsets.size(); ++k) EXPECT_NEAR(onsets[k], 0.5 * k, 0.005) << k;

  // Every numbered time is 0 or one of the tracker's down beats.
  ASSERT_EQ(tracker->answers.size(), 1u);
  const std::vector<float>& beats = tracker->answers[0];
  const std::vector<std::vector<float>> grid = GridOf(outputs);
  ASSERT_EQ(grid.size(), 2u);
  ASSERT_EQ(grid[0].size(), 1u);
  for (size_t i = 0; i < grid[1].size(); i += 2) {
    const float t = grid[1][i];
    bool down_beat = t == 0.0f;
    for (size_t j = 0; j + 1 < beats.size(); j += 2) down_beat |= beats[j] == t && beats[j + 1] == 1.0f;
    EXPECT_TRUE(down_beat) << t;
    EXPECT_TRUE(grid[1][i + 1] >= 1.0f && grid[1][i + 1] <= 4.0f);
  }
}

// A tracker network whose activations are all 0 finds no beat: the answer
// is half the duration.
TEST_F(MusicXBurstTest, NoBeatsFallBackToHalfTheDuration) {
  kivo_test::FrameClassNetwork net;
  net.description = "1 1 0\ndata " + std::to_string(chunks_ * kTrackerChunk) + " 1 1 " +
                    std::to_string(kTrackerDim) + " 4 0\nInnerProduct fc1 3 1 0 4 0 4 0 4 0 data fc1\n";
  net.output = "fc1";
  kivo_test::AppendFloats(&net.weights, std::vector<float>(kTrackerDim * 3 + 3, 0.0f));
  Scripted s(2.0f, 8, "<sample_rate>22050</sample_rate>");
  s.model.SetModelData({{"beat_tracking_model", Tracker(net)}}, {}, "");
  std::vector<Tensor> outputs;
  kivo_test::LogCapture log;
  ASSERT_EQ(s.model.Forward(Audio(audio_), &outputs, nullptr), 0);
  const float half = static_cast<float>(audio_.size() * 1.0 / 2.0 / 22050);
  EXPECT_EQ(GridOf(outputs), (std::vector<std::vector<float>>{{half}, {half, 1.0f}}));
  const std::vector<std::string> bodies = log.Bodies();
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), "No Beat Time Detected\n"), bodies.end());
}

// ---- Through the engine ----

// A fake tracker registered under a test name is loaded as
// "beat_tracking_model"; the model that relies on it runs through an
// executor, and the tracker gets the executor's request context.
TEST(MusicXModelEngineTest, RunsWithItsReliedTrackerThroughTheEngineInterface) {
  auto fake = std::make_shared<FakeBeatTracker>();
  fake->answer = {2.0f, 1.0f, 4.0f, 1.0f, 6.0f, 1.0f};
  kivo_test::ScopedModelCreator hook("FakeBeatTracker", [fake] { return fake; });
  constexpr int kDim = 2;
  const kivo_test::DenseNetwork embed = kivo_test::MakeDenseNetwork({257 * 63, kDim});
  // The dense network takes one row; batches of one segment each.
  const std::string tracker_xml = kivo_test::ModelXml("FakeBeatTracker", "none", "beat_tracking_model");
  const std::string music_xml =
      XmlWith("<model_version>2</model_version><streaming_spec_time>1</streaming_spec_time>"
              "<chunk_size>1</chunk_size><input_node_name>data</input_node_name>"
              "<output_node_name>" + embed.output + "</output_node_name>",
              "ferrolin", "<relied_models>beat_tracking_model</relied_models>");
  const std::string tracker_container = kivo_test::BuildModelContainer(tracker_xml, "", "");
  const std::string music_path = kivo_test::ScratchFile("music_x_model.bin");
  {
    std::ofstream out(music_path, std::ios::binary);
    out << kivo_test::BuildModelContainer(music_xml, embed.description, embed.weights);
  }
  const std::vector<float> x = Noise(16000 * 8);
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, tracker_container.data(),
                                       tracker_container.size(), "beat_tracking_model", -1),
            0);
  ASSERT_EQ(KIVOEngineAddModel(engine, music_path.c_str(), nullptr, 0), 0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "music_x_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 2);
  float start = -1.0f;
  ASSERT_EQ(KIVOGetOutput(executor, 0, &start, 1), 0);
  EXPECT_TRUE(start == 0.0f || start == 2.0f || start == 4.0f) << start;
  ASSERT_EQ(fake->heard.size(), 1u);
  EXPECT_NEAR(static_cast<double>(fake->heard[0].size()), x.size() * 44100.0 / 16000,
              0.01 * x.size() * 44100.0 / 16000);
  ASSERT_EQ(fake->contexts.size(), 1u);
  EXPECT_NE(fake->contexts[0], nullptr);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
