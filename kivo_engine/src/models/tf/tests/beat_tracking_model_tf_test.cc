// "BeatTrackingModelTf": the keys Init reads, the from-file constructor on
// good and broken files, the opening answers, the chunk shapes it feeds the
// network, its decoding against the down-beat tracker run directly, the
// guarded failures, and a generated network on a sox noise-burst train, run
// directly and through the engine's C interface.
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/beat_tracking_feature.h"
#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"
#include "kivo_engine/src/audio/tests/beat_activations.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

constexpr int kHop = 441;
constexpr int kChunk = 600;
// Columns of the version-2 beat feature (three resolutions).
constexpr int kFeatureDim = 314;

std::string BeatXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("BeatTrackingModelTf", decoder, "beat_tracking_model", params);
}

int InitWith(BeatTrackingModelTf& model, const std::string& xml) {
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

// Samples whose beat feature has `frames` rows (n / hop + 1).
std::vector<float> QuietFrames(int frames) {
  return std::vector<float>(static_cast<size_t>(frames - 1) * kHop, 0.0f);
}

std::vector<float> Values(const Tensor& t) {
  return std::vector<float>(t.FloatData(), t.FloatData() + t.ElementCount());
}

// Three activations per frame for `frames` frames: a beat every 50 frames
// (120 bpm at 100 fps) from frame 20, every fourth a down-beat.
std::vector<float> FourFourActivations(int64_t frames) {
  std::vector<float> a(static_cast<size_t>(frames * 3), 0.01f);
  for (int64_t f = 20, beat = 0; f < frames; f += 50, ++beat) {
    const bool down = beat % 4 == 0;
    a[static_cast<size_t>(f * 3 + 1)] = down ? 0.1f : 0.9f;
    a[static_cast<size_t>(f * 3 + 2)] = down ? 0.85f : 0.02f;
  }
  return a;
}

std::vector<float> BeatAndDownBeat(const std::vector<float>& three) {
  std::vector<float> two;
  for (size_t i = 0; i < three.size(); ++i) {
    if (i % 3 != 0) two.push_back(three[i]);
  }
  return two;
}

DownBeatTrackingDbn DirectDbn(std::vector<int32_t> bars = {3, 4}) {
  return DownBeatTrackingDbn(std::move(bars), 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
}

// One InnerProduct "fc1" of 3 zero weights and biases per frame: every
// activation is 0.
kivo_test::FrameClassNetwork MakeZeroNetwork(int64_t frames, int in) {
  kivo_test::FrameClassNetwork net;
  net.description = "1 1 0\ndata " + std::to_string(frames) + " 1 1 " + std::to_string(in) +
                    " 4 0\nInnerProduct fc1 3 1 0 4 0 4 0 4 0 data fc1\n";
  kivo_test::AppendFloats(&net.weights, std::vector<float>(static_cast<size_t>(in) * 3 + 3));
  return net;
}

// A model initialised from `params` and given a scripted decoder.
struct Scripted {
  explicit Scripted(const std::string& params =
                        "<input_node_name>in</input_node_name>"
                        "<output_node_name>act</output_node_name>") {
    kivo_test::LogCapture quiet;
    EXPECT_EQ(InitWith(model, BeatXml(params)), 0);
    model.SetDecoder(decoder);
  }
  BeatTrackingModelTf model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

TEST(BeatTrackingModelTfTest, InitReadsItsKeysAndTheirDefaults) {
  BeatTrackingModelTf model;
  ASSERT_EQ(InitWith(model, BeatXml("")), 0);
  EXPECT_EQ(model.frame_settings().fft_len, 1024);
  EXPECT_EQ(model.frame_settings().frame_shift, 441);
  EXPECT_EQ(model.frame_settings().window_len, 1024);
  EXPECT_EQ(model.beats_per_bar(), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(model.fps(), 100.0f);
  EXPECT_EQ(model.min_bpm(), 55.0f);
  EXPECT_EQ(model.max_bpm(), 215.0f);
  EXPECT_EQ(model.chunk_size(), 600);
  EXPECT_EQ(model.feature_version(), 2);
  EXPECT_EQ(model.nn_type(), 0);
  EXPECT_FALSE(model.use_madmon_only());

  ASSERT_EQ(InitWith(model, BeatXml("<beats_per_bar>4</beats_per_bar><min_bpm>60.5</min_bpm>"
                                    "<chunk_size>300</chunk_size><nn_type>4</nn_type>"
                                    "<use_madmon_only>true</use_madmon_only>"
                                    "<dbn_chunk_size>500</dbn_chunk_size>"
                                    "<input_node_name>x</input_node_name>")),
            0);
  EXPECT_EQ(model.beats_per_bar(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(model.min_bpm(), 60.5f);
  EXPECT_EQ(model.chunk_size(), 300);
  EXPECT_EQ(model.nn_type(), 4);
  EXPECT_TRUE(model.use_madmon_only());
  EXPECT_EQ(model.dbn_chunk_size(), 500u);
  EXPECT_EQ(model.input_node_name(), "x");
  ASSERT_EQ(InitWith(model, BeatXml("<beats_per_bar>x</beats_per_bar>")), 0);
  EXPECT_EQ(model.beats_per_bar(), (std::vector<uint32_t>{3, 4}));
}

// An XML that does not parse leaves no parser: Init answers the base
// status, reads nothing and the model has no decoder.
TEST(BeatTrackingModelTfTest, ABrokenModelXmlIsAnsweredAndReadsNoKey) {
  BeatTrackingModelTf model;
  kivo_test::LogCapture log;
  EXPECT_EQ(InitWith(model, "<model><model_param><chunk_size>5</chunk_"), kModelXmlFailed);
  EXPECT_EQ(model.chunk_size(), 600);
  EXPECT_EQ(model.param_parser(), nullptr);
  const std::vector<float> x = QuietFrames(10);
  std::vector<Tensor> outputs;
  EXPECT_EQ(model.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "Failed to load xml\n");
  EXPECT_EQ(bodies[1], "Null predict handle.\n");
}

TEST(BeatTrackingModelTfTest, FromFileOnBadPathsAndPacksAnswers620WithoutThrowing) {
  const std::string no_model = kivo_test::ScratchFile("beat_no_model.bin");
  {
    std::ofstream out(no_model, std::ios::binary);
    out << kivo_test::SealModelContainer(
        kivo_test::BuildModelPack({{"other", {{"xml", BeatXml("")}}}}));
  }
  for (const std::string& path : {kivo_test::ScratchFile("absent.bin"), no_model}) {
    kivo_test::LogCapture log;
    std::unique_ptr<BeatTrackingModelTf> model;
    EXPECT_NO_THROW(model = std::make_unique<BeatTrackingModelTf>(path, 300, "in", "out", 2, 1,
                                                                  false, 60, 180));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->decoder(), nullptr);
    EXPECT_EQ(model->chunk_size(), 600) << "settings are stored only for a read file";
    const std::vector<float> x = QuietFrames(4);
    std::vector<Tensor> outputs;
    EXPECT_EQ(model->Forward(Audio(x), &outputs, nullptr), kMusicNullPredict) << path;
    EXPECT_EQ(log.Bodies().back(), "Null predict handle.\n");
  }
}

TEST(BeatTrackingModelTfTest, FromFileStoresItsArgumentsAndRuns) {
  const kivo_test::FrameClassNetwork net = MakeZeroNetwork(kChunk, kFeatureDim);
  const std::string path = kivo_test::ScratchFile("beat_model.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << kivo_test::BuildModelContainer(BeatXml("<chunk_size>7</chunk_size>", "ferrolin"),
                                          net.description, net.weights);
  }
  kivo_test::LogCapture quiet;
  BeatTrackingModelTf model(path, kChunk, "data", "fc1", 2, 4, false, 60, 180);
  ASSERT_NE(model.decoder(), nullptr);
  EXPECT_EQ(model.chunk_size(), kChunk);  // the argument, not the XML's key
  EXPECT_EQ(model.nn_type(), 4);
  EXPECT_EQ(model.min_bpm(), 60.0f);
  EXPECT_EQ(model.max_bpm(), 180.0f);
  EXPECT_EQ(model.output_node_name(), "fc1");
  // Activations of 0 reach no threshold: no beats, status 0.
  const std::vector<float> x = QuietFrames(100);
  std::vector<Tensor> outputs(3);
  ASSERT_EQ(model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ElementCount(), 0);
}

// Versions 0 and 1 of the beat feature join chroma and PCEN, which the
// trimmed build leaves out: there the model refuses them at Init (and from
// a file) rather than feed its network a narrower feature; elsewhere, and
// with use_madmon_only, every version is taken.
TEST(BeatTrackingModelTfTest, FeatureVersionsThisBuildCannotComputeAreRefused) {
#ifdef KIVO_ANDROID_TRIM
  constexpr bool kTrimmed = true;
#else
  constexpr bool kTrimmed = false;
#endif
  const std::string path = kivo_test::ScratchFile("beat_versions.model");
  std::ofstream(path, std::ios::binary)
      << kivo_test::BuildModelContainer(BeatXml(""), "", "");
  for (const int version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    const bool refused = kTrimmed && version < 2;
    BeatTrackingModelTf model;
    kivo_test::LogCapture log;
    EXPECT_EQ(InitWith(model, BeatXml("<feature_version>" + std::to_string(version) +
                                      "</feature_version>")),
              refused ? kMusicBadRequest : 0);
    const std::vector<std::string> bodies = log.Bodies();
    if (refused) {
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0], "BeatTrackingModelTf: feature_version " + std::to_string(version) +
                               " needs the chroma and PCEN features, which this build leaves "
                               "out; the model is refused.\n");
    } else {
      EXPECT_TRUE(bodies.empty());
    }
    BeatTrackingModelTf madmom;
    EXPECT_EQ(InitWith(madmom, BeatXml("<use_madmon_only>true</use_madmon_only><feature_version>" +
                                       std::to_string(version) + "</feature_version>")),
              0);
    BeatTrackingModelTf from_file(path, kChunk, "in", "act", version, 0, false, 55, 215);
    std::vector<Tensor> outputs;
    if (refused) {
      EXPECT_EQ(from_file.Forward(Audio(QuietFrames(4)), &outputs, nullptr), kMusicNullPredict);
    } else {
      EXPECT_EQ(from_file.feature_version(), version);
    }
  }
}

TEST(BeatTrackingModelTfTest, OpeningAnswers) {
  BeatTrackingModelTf bare;
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture log;
    const std::vector<float> x = QuietFrames(4);
    EXPECT_EQ(bare.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"Null predict handle.\n"}));
  }
  Scripted s;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(),
            (std::vector<std::string>{"Inputs is empty, required at least one input.\n"}));
  EXPECT_TRUE(s.decoder->calls().empty());
}

// Chunks of 600 frames, R / 600 + 1 of them: one batched call, or one call
// per chunk for nn_type 4; a second input tensor is ignored.
TEST(BeatTrackingModelTfTest, ChunkShapesFedToTheNetwork) {
  struct Case {
    int frames;
    int64_t chunks;
  };
  for (const Case& c : {Case{600, 2}, Case{601, 2}, Case{1800, 4}}) {
    const std::vector<float> x = QuietFrames(c.frames);
    std::vector<Tensor> inputs = Audio(x);
    inputs.push_back(inputs[0]);
    {
      Scripted s;
      s.decoder->SetOutput("act", std::vector<float>(static_cast<size_t>(c.chunks * kChunk * 3)));
      std::vector<Tensor> outputs;
      kivo_test::LogCapture quiet;
      ASSERT_EQ(s.model.Forward(inputs, &outputs, nullptr), 0) << c.frames;
      ASSERT_EQ(s.decoder->calls().size(), 1u);
      const auto& fed = s.decoder->calls()[0];
      ASSERT_EQ(fed.size(), 1u);
      EXPECT_EQ(fed[0].name, "in");
      EXPECT_EQ(fed[0].shape, (std::vector<int64_t>{c.chunks, kChunk, kFeatureDim}));
      EXPECT_EQ(s.decoder->asked()[0], (std::vector<std::string>{"act"}));
      // The frames after the last real one are zero.
      const std::vector<float>& v = fed[0].values;
      for (size_t i = static_cast<size_t>(c.frames) * kFeatureDim; i < v.size(); ++i) {
        ASSERT_EQ(v[i], 0.0f) << i;
      }
    }
    Scripted s(
        "<input_node_name>in</input_node_name><output_node_name>act</output_node_name>"
        "<nn_type>4</nn_type>");
    s.decoder->SetOutput("act", std::vector<float>(kChunk * 3));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(inputs, &outputs, nullptr), 0);
    ASSERT_EQ(static_cast<int64_t>(s.decoder->calls().size()), c.chunks);
    for (const auto& call : s.decoder->calls()) {
      EXPECT_EQ(call[0].shape, (std::vector<int64_t>{1, kChunk, kFeatureDim}));
    }
  }
}

// The model's pairs are the tracker's own on the same activations, for the
// whole-sequence decoding (batched and per chunk) and the frame-by-frame one.
TEST(BeatTrackingModelTfTest, DecodesScriptedActivationsAsTheTrackerDoes) {
  const int64_t frames = 2 * kChunk;  // R = 700 frames -> two chunks
  const std::vector<float> three = FourFourActivations(frames);
  const std::vector<float> two = BeatAndDownBeat(three);
  const std::vector<float> x = QuietFrames(700);

  for (const char* extra : {"", "<nn_type>4</nn_type>"}) {
    Scripted s(std::string("<input_node_name>in</input_node_name>"
                           "<output_node_name>act</output_node_name>") +
               extra);
    // Per chunk, every call answers the first chunk's 600 frames.
    const bool batched = std::string(extra).empty();
    const std::vector<float> first(three.begin(), three.begin() + kChunk * 3);
    std::vector<float> twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    s.decoder->SetOutput("act", batched ? three : first);
    const std::vector<float> expected_in = BeatAndDownBeat(batched ? three : twice);
    DownBeatTrackingDbn direct = DirectDbn();
    const std::vector<float> expected =
        direct.Decode(kivocore::span<const float>(expected_in.data(), expected_in.size()), 0);
    ASSERT_GE(expected.size(), 2u * 15);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(Values(outputs[0]), expected) << extra;
    // A 4/4 train: every position within the bar, down-beats at 1.
    for (size_t i = 1; i < expected.size(); i += 2) {
      EXPECT_GE(expected[i], 1.0f);
      EXPECT_LE(expected[i], 4.0f);
    }
  }

  // Frame-by-frame decoding over the madmom feature (pad type 0: R = 700
  // again), one chunk of 1200 frames asked for by itself.
  Scripted s(
      "<input_node_name>in</input_node_name><output_node_name>act</output_node_name>"
      "<use_madmon_only>true</use_madmon_only><chunk_size>1200</chunk_size>");
  s.decoder->SetOutput("act", three);
  DownBeatTrackingDbn direct = DirectDbn();
  std::vector<float> expected;
  for (size_t i = 0; i + 4 <= two.size(); i += 4) {
    const int32_t position = direct.Process(kivocore::span<const float>(two.data() + i, 4));
    if (position == 0) continue;
    expected.push_back(static_cast<float>(i) / 100.0f / 2.0f);
    expected.push_back(static_cast<float>(position));
  }
  ASSERT_FALSE(expected.empty());
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(Values(outputs[0]), expected);
}

// Silence is no beats and status 0; audible activations decode to beats, or
// to a failure status when no path survives, never to 0 with nothing.
TEST(BeatTrackingModelTfTest, EmptyDecodesOfAudibleInputAreFailures) {
  const int64_t frames = 2 * kChunk;  // R = 700 frames -> two chunks
  std::vector<size_t> truth;
  const std::vector<float> fast =
      kivo_test::NoisyBeatActivations({200.0f, 4, 1}, static_cast<size_t>(frames), &truth);
  // A network's three classes: the beat and down-beat summing to 1 or more
  // leave nothing for the no-beat class.
  std::vector<float> saturated;
  for (size_t f = 0; f < fast.size() / 2; ++f) {
    saturated.push_back(std::max(0.0f, 1.0f - fast[2 * f] - fast[2 * f + 1]));
    saturated.push_back(fast[2 * f]);
    saturated.push_back(fast[2 * f + 1]);
  }
  // 3 s without a number: no beat can be placed, so no path lasts.
  std::vector<float> broken = FourFourActivations(frames);
  for (size_t f = 300; f < 600; ++f) broken[3 * f + 1] = broken[3 * f + 2] = std::nanf("");
  struct Case {
    const char* what;
    std::vector<float> answer;
    int status;
    size_t min_beats;
  };
  const Case cases[] = {
      {"sums of 1 at 200 BPM", saturated, 0, truth.size() - 2},
      {"a stretch of NaN", broken, kMusicDecodeFailed, 0},
      {"silence", std::vector<float>(static_cast<size_t>(frames) * 3, 0.01f), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s;
    s.decoder->SetOutput("act", c.answer);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture capture;
    ASSERT_EQ(s.model.Forward(Audio(QuietFrames(700)), &outputs, nullptr), c.status);
    if (c.status != 0) {
      EXPECT_EQ(outputs.size(), 2u);  // left as the caller passed it
      const std::vector<std::string> bodies = capture.Bodies();
      EXPECT_NE(std::find(bodies.begin(), bodies.end(), "Down-beat decoding of 1200 frames failed.\n"),
                bodies.end());
      continue;
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_GE(static_cast<size_t>(outputs[0].ElementCount()), 2 * c.min_beats);
  }
}

// Failures answer a status and leave the caller's outputs; nothing throws.
TEST(BeatTrackingModelTfTest, GuardedFailures) {
  const std::vector<float> x = QuietFrames(10);
  const std::string names =
      "<input_node_name>in</input_node_name><output_node_name>act</output_node_name>";
  struct Case {
    const char* what;
    std::string params;
    size_t answer_values;
    int decoder_status;
    int status;
  };
  const std::vector<Case> cases = {
      {"network fails", "", kChunk * 3, 532, 532},
      {"answer too short", "", kChunk * 3 - 1, 0, kMusicBadOutputLength},
      {"answer too long", "", kChunk * 3 + 3, 0, kMusicBadOutputLength},
      {"chunk size 0", "<chunk_size>0</chunk_size>", 0, 0, kMusicBadRequest},
  };
  for (const Case& c : cases) {
    Scripted s(names + c.params);
    s.decoder->SetOutput("act", std::vector<float>(c.answer_values, 0.5f));
    s.decoder->SetForwardStatus(c.decoder_status);
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    int status = 0;
    EXPECT_NO_THROW(status = s.model.Forward(Audio(x), &outputs, nullptr)) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(outputs.size(), 2u) << c.what;
  }
  // Tracker settings it refuses could never decode: 615, not an empty
  // answer, on both decoding paths.
  for (const char* settings :
       {"<min_bpm>0</min_bpm>", "<min_bpm>-60</min_bpm>", "<beats_per_bar>0</beats_per_bar>",
        "<fps>0</fps>", "<max_bpm>40</max_bpm>", "<max_bpm>1e30</max_bpm>",
        "<max_bpm>40</max_bpm><use_madmon_only>true</use_madmon_only>"}) {
    Scripted odd(names + settings);
    odd.decoder->SetOutput("act", FourFourActivations(kChunk));
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(odd.model.Forward(Audio(x), &outputs, nullptr), kMusicBadRequest) << settings;
    EXPECT_EQ(outputs.size(), 2u) << settings;
  }
  // Samples and activations that are not finite decode to something or
  // nothing, without a crash.
  for (const char* extra : {"", "<use_madmon_only>true</use_madmon_only>"}) {
    Scripted bad(names + extra);
    std::vector<float> answer = FourFourActivations(kChunk);
    for (size_t i = 0; i < answer.size(); i += 7) answer[i] = std::nanf("");
    answer[4] = std::numeric_limits<float>::infinity();
    bad.decoder->SetOutput("act", answer);
    std::vector<float> noisy = x;
    noisy[100] = std::numeric_limits<float>::infinity();
    noisy[200] = std::nanf("");
    std::vector<Tensor> outputs;
    kivo_test::LogCapture quiet;
    EXPECT_EQ(bad.model.Forward(Audio(noisy), &outputs, nullptr), 0) << extra;
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount() % 2, 0);
  }
  // Frame-by-frame decoding reads two frames at a time: an odd chunk size
  // with an odd chunk count is refused, with an even count it decodes.
  Scripted even(names + "<use_madmon_only>true</use_madmon_only><chunk_size>3</chunk_size>");
  even.decoder->SetOutput("act", std::vector<float>(9, 0.0f));
  const std::vector<float> six_frames = QuietFrames(6);  // 6 / 3 + 1 = 3 chunks of 3 -> 9 frames
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  EXPECT_EQ(even.model.Forward(Audio(six_frames), &outputs, nullptr), kMusicNoEnoughAudio);
  const std::vector<float> five_frames = QuietFrames(5);  // 2 chunks -> 6 frames
  EXPECT_EQ(even.model.Forward(Audio(five_frames), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ElementCount(), 0);
}

// ---- A generated network on a noise-burst train ----

// Passes every call on to a real decoder and keeps the float input fed and
// output 0 answered.
class RecordingDecoder : public BasicDecoder {
 public:
  explicit RecordingDecoder(std::shared_ptr<BasicDecoder> inner) : inner_(std::move(inner)) {}
  int Init(const std::string& blob, int a, int b, int c, int d) override {
    return inner_->Init(blob, a, b, c, d);
  }
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    int64_t count = 1;
    for (int64_t d : inputs[0].shape) count *= d;
    const float* x = static_cast<const float*>(inputs[0].data);
    fed.emplace_back(x, x + count);
    const int status = inner_->Forward(inputs, std::move(names), outputs);
    if (status == 0) answers.push_back(outputs->at(0));
    return status;
  }
  std::vector<std::vector<float>> fed;
  std::vector<std::vector<float>> answers;

 private:
  std::shared_ptr<BasicDecoder> inner_;
};

class BeatTrackingNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    audio_ = kivo_test::NoiseBursts44k(12, &why);
    if (audio_.empty()) GTEST_SKIP() << why;
    BeatTrackingFeature feature(2, {1024, 2048, 4096}, {}, kHop, 1, 1, 0, 0);
    feature.Process(audio_.data(), static_cast<int>(audio_.size()));
    features_ = feature.GetOutput();
    ASSERT_EQ(features_.NumCols(), kFeatureDim);
    chunks_ = features_.NumRows() / kChunk + 1;
    net_ = kivo_test::MakeFrameClassNetwork(chunks_ * kChunk, kFeatureDim);
    buffer_.assign(static_cast<size_t>(chunks_ * kChunk * kFeatureDim), 0.0f);
    features_.WriteToBuffer(buffer_.data());
    reference_ = net_.Reference(buffer_.data(), chunks_ * kChunk);
    const std::vector<float> two = BeatAndDownBeat(reference_);
    DownBeatTrackingDbn dbn = DirectDbn();
    expected_ = dbn.Decode(kivocore::span<const float>(two.data(), two.size()), 0);
    xml_ = BeatXml(
        "<input_node_name>data</input_node_name><output_node_name>prob"
        "</output_node_name>",
        "ferrolin");
  }

  std::vector<float> audio_;
  MatrixFloat features_;
  int64_t chunks_ = 0;
  kivo_test::FrameClassNetwork net_;
  std::vector<float> buffer_;  // the features of every chunk, frame-major
  std::vector<float> reference_;
  std::vector<float> expected_;
  std::string xml_;
};

// The network's activations are the test's own pipeline within 1e-5, and
// the pairs after the tracker are identical.
TEST_F(BeatTrackingNetworkTest, ActivationsAndBeatsMatchTheNaivePipeline) {
  const kivo_test::HeldModelPack pack(xml_, net_.description, net_.weights);
  BeatTrackingModelTf model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(model.Init(pack.model()), 0);
  // The model's own network call, recorded on its way through.
  auto recording = std::make_shared<RecordingDecoder>(model.decoder());
  model.SetDecoder(recording);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(Audio(audio_), &outputs, nullptr), 0);
  ASSERT_EQ(recording->fed.size(), 1u);
  EXPECT_EQ(recording->fed[0], buffer_);
  ASSERT_EQ(recording->answers.size(), 1u);
  const std::vector<float>& answer = recording->answers[0];
  ASSERT_EQ(answer.size(), reference_.size());
  for (size_t i = 0; i < reference_.size(); ++i) {
    ASSERT_NEAR(answer[i], reference_[i], 1e-5 * std::fabs(reference_[i])) << i;
  }
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_FALSE(expected_.empty());
  EXPECT_EQ(Values(outputs[0]), expected_);
}

// The same pack as a container: an engine from the buffer, an executor by
// task type, the audio as one tensor and the pairs read back.
TEST_F(BeatTrackingNetworkTest, ThroughTheEngineInterface) {
  const std::string container =
      kivo_test::BuildModelContainer(xml_, net_.description, net_.weights);
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                       "beat_tracking_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "beat_tracking_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(
      KIVOExecutorSetInput(executor, audio_.data(), static_cast<int32_t>(audio_.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 1);
  std::vector<float> pairs(expected_.size());
  ASSERT_EQ(KIVOGetOutput(executor, 0, pairs.data(), static_cast<int32_t>(pairs.size())), 0);
  EXPECT_EQ(pairs, expected_);
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
