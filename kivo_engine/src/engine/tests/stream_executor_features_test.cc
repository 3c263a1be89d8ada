// The stream executor over the real feature front end and the real
// down-beat decoder: a "vad" stream on the built-in mel extractor answers
// the network over the frames MelFeature computes for the whole signal,
// and a "beat_tracking" stream fed scripted activations reports the beats
// DownBeatTrackingDbn gives for the same activations step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/feature_frame_extractor.h"
#include "kivo_engine/src/pipeline/feature_node.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/stream_test_model.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

// An engine holding `container` under `task`, and a stream executor for it.
struct StreamHost {
  StreamHost(const std::string& container, const std::string& task) {
    EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                         task.c_str(), 4),
              0);
    EXPECT_EQ(KIVOExecutorCreate(engine, &executor, task.c_str()), 0);
  }
  ~StreamHost() {
    KIVOExecutorFree(executor);
    KIVOEngineFree(engine);
  }
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
};

// Pushes `audio` in blocks of `block` on this one thread, running a pass
// and reading every frame of `width` floats after each, then ends the
// stream and reads the rest.
std::vector<float> RunStream(KIVOExecutor e, const std::vector<float>& audio, size_t block,
                             int width) {
  std::vector<float> out;
  std::vector<float> frame(static_cast<size_t>(width));
  const auto drain = [&] {
    while (KIVOGetOutput(e, 0, frame.data(), width) == 0) {
      out.insert(out.end(), frame.begin(), frame.end());
    }
  };
  EXPECT_EQ(KIVOExecutorStart(e), 0);
  int32_t dims[8], count = 0;
  EXPECT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
  for (size_t at = 0; at < audio.size(); at += block) {
    const int n = static_cast<int>(std::min(block, audio.size() - at));
    int32_t status = 0;
    // A full input ring (425) empties as the passes run.
    while ((status = KIVOExecutorSetInput(e, audio.data() + at, n, 0, 0)) == 425) {
      KIVOExecutorForward(e);
      drain();
    }
    EXPECT_EQ(status, 0);
    KIVOExecutorForward(e);
    drain();
  }
  testing::internal::CaptureStderr();  // the end handshake's lines
  EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
  EXPECT_EQ(KIVOExecutorForward(e), 2);
  drain();
  testing::internal::GetCapturedStderr();
  return out;
}

TEST(StreamExecutorFeaturesTest, AVadStreamRunsTheNetworkOverMelFeatureFrames) {
  using namespace kivo_test;
  std::string why;
  const std::vector<float> speech = Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;

  // MelFeature over the whole signal with the settings the stream's mel
  // node reads from the same model: its natural-log frames, no clamp.
  const kivo::MelFeatureSettings s = kivo::MelFeatureNode::ReadSettings(StreamModel());
  kivo::MelFeature whole(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type,
                         s.mel_dim, s.max_value, s.alpha, s.beta, s.epsilon, s.fmin, s.fmax,
                         s.sample_rate, s.duplicate, s.bank_mode, s.norm, s.hz_domain,
                         /*clamp=*/false, /*mel_use_log=*/true);
  whole.Process(speech.data(), static_cast<int>(speech.size()));
  const kivo::MatrixFloat mel = whole.GetOutput();
  ASSERT_EQ(mel.NumCols(), kStreamMel);
  const int windows = (mel.NumRows() - kStreamWindow) / kStreamFeatShift + 1;
  ASSERT_GT(windows, 100);

  const std::string task = "vad_model_stream_mobile";
  StreamHost host(StreamModelContainer(task), task);
  const std::vector<float> got = RunStream(host.executor, speech, 160, kStreamOutputs);
  ASSERT_GE(got.size(), static_cast<size_t>(windows) * kStreamOutputs);

  std::vector<float> input(static_cast<size_t>(kStreamWindow) * kStreamMel);
  double worst = 0.0;
  for (int w = 0; w < windows; ++w) {
    for (int f = 0; f < kStreamWindow; ++f) {
      for (int m = 0; m < kStreamMel; ++m) {
        input[static_cast<size_t>(f) * kStreamMel + m] = mel.At(w * kStreamFeatShift + f, m);
      }
    }
    const std::vector<double> want = StreamNetwork().Reference(input.data());
    for (int o = 0; o < kStreamOutputs; ++o) {
      const double have = got[static_cast<size_t>(w) * kStreamOutputs + o];
      worst = std::max(worst, std::fabs(have - want[static_cast<size_t>(o)]) /
                                  std::max(1.0, std::fabs(want[static_cast<size_t>(o)])));
    }
  }
  EXPECT_LT(worst, 1e-4);
}

// Answers, for each window the model node runs, the next frame of a
// script of (unused, beat, down-beat) activations, whatever it is fed.
class ScriptedActivations : public kivo::BasicDecoder {
 public:
  explicit ScriptedActivations(std::vector<float> frames) : frames_(std::move(frames)) {}
  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<kivo::NamedTensor>&, std::vector<std::string> names,
              std::vector<std::vector<float>>* outputs) override {
    outputs->assign(names.size(), std::vector<float>(3, 0.0f));
    if (next_ + 3 <= frames_.size()) {
      std::copy(frames_.begin() + static_cast<std::ptrdiff_t>(next_),
                frames_.begin() + static_cast<std::ptrdiff_t>(next_ + 3), (*outputs)[0].begin());
    }
    next_ += 3;
    return 0;
  }

 private:
  std::vector<float> frames_;
  size_t next_ = 0;
};

// The stream's model: parameters as read from the container, the scripted
// activations in place of its network.
class ScriptedBeatModel : public kivo::BasicModel {
 public:
  explicit ScriptedBeatModel(std::vector<float> frames) : frames_(std::move(frames)) {}
  int Init(const kivo::SubmodelPack& pack) override {
    const int status = BasicModel::Init(pack);
    if (status == 0) SetDecoder(std::make_shared<ScriptedActivations>(frames_));
    return status;
  }

 private:
  std::vector<float> frames_;
};

// Features do not matter here: one value per window.
class FlatExtractor : public kivo::FrameFeatureExtractor {
 public:
  int FrameLength() const override { return 4; }
  void ProcessFrame(kivocore::span<const float>, kivocore::span<float> frame) override {
    std::fill(frame.begin(), frame.end(), 0.5f);
  }
  void Reset() override {}
};

TEST(StreamExecutorFeaturesTest, ABeatTrackingStreamReportsTheBeatsOfTheDecoder) {
  // 120 BPM in 4/4 at 100 frames a second: a beat every 50 frames, every
  // fourth a down-beat.
  constexpr int kFrames = 1200;
  constexpr float kFps = 100.0f;
  std::vector<float> script;
  for (int f = 0; f < kFrames; ++f) {
    const bool on_beat = f % 50 == 0;
    const bool down = on_beat && (f / 50) % 4 == 0;
    script.insert(script.end(), {0.0f, on_beat && !down ? 0.9f : 0.02f, down ? 0.9f : 0.02f});
  }

  kivo::SetTestMadmomExtractorFactory(
      [](const kivo::MadmomFeatureSettings&) { return std::make_unique<FlatExtractor>(); });
  kivo_test::ScopedModelCreator creator(
      "VadModel", [script] { return std::make_shared<ScriptedBeatModel>(script); });
  const std::string task = "beat_tracking_stream_mobile_model";
  const std::string xml = kivo_test::ModelXml(
      "VadModel", "ferrolin", task,
      "<fps>100</fps><input_node_name>data</input_node_name><output_node_name>act"
      "</output_node_name><input_shape>1 1 4</input_shape><output_shape>1 1 3</output_shape>"
      "<feat_shift>1</feat_shift>");
  const kivo_test::DenseNetwork unused = kivo_test::MakeDenseNetwork({4, 3}, 5);
  StreamHost host(kivo_test::BuildModelContainer(xml, unused.description, unused.weights),
                  task);
  // One feature frame (and one activation frame) per 250 samples.
  const std::vector<float> audio = kivo_test::StreamAudio(250 * kFrames);
  const std::vector<float> got = RunStream(host.executor, audio, 1000, 2);
  kivo::SetTestMadmomExtractorFactory(nullptr);

  // The decoder run directly over the same activations, two frames a step.
  kivo::DownBeatTrackingDbn dbn({4}, kFps, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
  ASSERT_TRUE(dbn.usable());
  std::vector<float> want;
  for (int f = 0; f + 2 <= kFrames; f += 2) {
    const float step[4] = {script[3 * f + 1], script[3 * f + 2], script[3 * f + 4],
                           script[3 * f + 5]};
    const int beat = dbn.Process(kivocore::span<const float>(step, 4));
    want.push_back(static_cast<float>(f / kFps));
    want.push_back(static_cast<float>(beat));
  }
  // The stream reads one feature frame more at its end reflection; the
  // steps both have must agree, and the decoder must have found beats.
  ASSERT_GE(got.size(), want.size() - 4);
  const size_t steps = std::min(got.size(), want.size()) / 2;
  int beats = 0;
  for (size_t k = 0; k < steps; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(got[2 * k], want[2 * k]);
    EXPECT_EQ(got[2 * k + 1], want[2 * k + 1]);
    if (want[2 * k + 1] > 0) ++beats;
  }
  EXPECT_GE(beats, kFrames / 50 / 2);
}

}  // namespace
