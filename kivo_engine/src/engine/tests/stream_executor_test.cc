// The stream executor through the engine C interface, on one thread: the
// statuses of every call with their lines, the state table of a "vad"
// stream from the first 440 to the last 435 (its frames equal those of the
// same nodes run by a Pipeline), a frame refused to a buffer one float
// short, the Start refusals, a stream that cannot restart, and a
// "beat_tracking" stream over a stand-in extractor and the scripted
// down-beat tracker.
#include "kivo_engine/src/engine/stream_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_engine/src/c_api/engine_handles.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/pipeline/dbn_node.h"
#include "kivo_engine/src/pipeline/feature_frame_extractor.h"
#include "kivo_engine/src/pipeline/feature_node.h"
#include "kivo_engine/src/pipeline/model_node.h"
#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/beat_test_stream.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_down_beat_tracker.h"
#include "kivo_engine/src/testing/stream_test_model.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo_test::kStreamHop;
using kivo_test::kStreamOutputs;
using kivo_test::LogCapture;

constexpr char kVadTask[] = "vad_model_stream_mobile";

// A pointer as the engine's lines write it.
std::string PointerText(const void* p) {
  std::ostringstream text;
  text << p;
  return text.str();
}

// An engine holding `container` under `task_type`, and an executor for
// `executor_task` made from it; both freed at the end of the scope.
struct Host {
  Host(const std::string& container, const std::string& task_type,
       const std::string& executor_task) {
    EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(),
                                         task_type.c_str(), 4),
              0);
    EXPECT_EQ(KIVOExecutorCreate(engine, &executor, executor_task.c_str()), 0);
  }
  ~Host() {
    KIVOExecutorFree(executor);
    KIVOEngineFree(engine);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  kivo::StreamExecutor& stream() { return *static_cast<kivo::StreamExecutor*>(kivo::ExecutorOfHandle(executor)); }

  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
};

// Takes every frame ready now; the status that ended the loop.
int32_t Drain(KIVOExecutor e, std::vector<float>* out) {
  float frame[kStreamOutputs];
  for (;;) {
    const int32_t status = KIVOGetOutput(e, 0, frame, kStreamOutputs);
    if (status != 0) return status;
    out->insert(out->end(), frame, frame + kStreamOutputs);
  }
}

TEST(StreamExecutorTest, StatusesAndLinesOfEveryCall) {
  Host host(kivo_test::StreamModelContainer(kVadTask), kVadTask, kVadTask);
  KIVOExecutor e = host.executor;
  const std::vector<float> audio = kivo_test::StreamAudio(kStreamHop);
  float out[4];
  int32_t n = 0, dims[8] = {};
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t status;
    std::vector<std::string> lines;
  };
  const std::vector<Row> before_start = {
      {"push",
       [&] { return KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0); },
       423,
       {"Invalid input index: 0.\n"}},
      {"end", [&] { return KIVOExecutorSetInputEnd(e); }, 423, {"Invalid input index: 0.\n"}},
      {"forward", [&] { return KIVOExecutorForward(e); }, 463, {"Null pipeline handle.\n"}},
      {"output count", [&] { return KIVOGetOutputNum(e, &n); }, 463, {"Null pipeline handle.\n"}},
      {"output", [&] { return KIVOGetOutput(e, 0, out, 4); }, 433, {"invalid output index 0.\n"}},
  };
  for (const Row& r : before_start) {
    SCOPED_TRACE(r.what);
    LogCapture capture;
    EXPECT_EQ(r.call(), r.status);
    EXPECT_EQ(capture.Bodies(), r.lines);
  }

  ASSERT_EQ(KIVOExecutorStart(e), 0);
  EXPECT_EQ(host.stream().pipeline()->Describe(),
            "<pipeline structure> source(dummy) audio_feature_mel vad_ferrolin");
  ASSERT_EQ(KIVOGetOutputNum(e, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], kStreamOutputs);
  ASSERT_EQ(KIVOGetOutputDataType(e, &n, 0), 0);
  EXPECT_EQ(n, 0);
  char version[8];
  int32_t capacity = 8;
  ASSERT_EQ(KIVOExecutorGetModelVersion(e, version, &capacity), 0);
  EXPECT_EQ(std::string(version, static_cast<size_t>(capacity)), "none");

  const std::vector<Row> started = {
      {"null data",
       [&] { return KIVOExecutorSetInput(e, nullptr, 4, 0, 0); },
       421,
       {"Invalid NULL input pointer.\n"}},
      {"length 0",
       [&] { return KIVOExecutorSetInput(e, audio.data(), 0, 0, 0); },
       422,
       {"Invalid input len: 0.\n"}},
      {"index 1",
       [&] { return KIVOExecutorSetInput(e, audio.data(), 4, 1, 0); },
       423,
       {"Invalid input index: 1.\n"}},
      // Samples are read as 4-byte floats: the 1- and 2-byte codes would
      // read past the caller's data.
      {"1-byte code",
       [&] { return KIVOExecutorSetInput(e, audio.data(), 4, 0, 3); },
       427,
       {"Invalid input data type: 3.\n"}},
      {"2-byte code",
       [&] { return KIVOExecutorSetInput(e, audio.data(), 4, 0, 5); },
       427,
       {"Invalid input data type: 5.\n"}},
      {"unknown code",
       [&] { return KIVOExecutorSetInput(e, audio.data(), 4, 0, 99); },
       427,
       {"Invalid input data type: 99.\n"}},
      {"end index",
       [&] { return host.stream().SetInputEnd(1); },
       423,
       {"Invalid input index: 1.\n"}},
      {"output to null",
       [&] { return KIVOGetOutput(e, 0, nullptr, 4); },
       431,
       {"invalid NULL output pointer.\n"}},
      {"output index 1",
       [&] { return KIVOGetOutput(e, 1, out, 4); },
       433,
       {"invalid output index 1.\n"}},
      {"negative capacity",
       [&] { return KIVOGetOutput(e, 0, out, -1); },
       432,
       {"invalid output len: -1, while frame len: 2.\n"}},
      {"shape index 1",
       [&] { return KIVOGetOutputShape(e, 1, dims, &n); },
       433,
       {"invalid shape index 1.\n"}},
      {"shape to null",
       [&] { return KIVOGetOutputShape(e, 0, nullptr, &n); },
       431,
       {"invalid NULL pointer, out: " + PointerText(nullptr) + ", len: " + PointerText(&n) +
        ".\n"}},
      {"data type index 1",
       [&] { return KIVOGetOutputDataType(e, &n, 1); },
       433,
       {"invalid shape index 1.\n"}},
      {"data type to null",
       [&] { return KIVOGetOutputDataType(e, nullptr, 0); },
       431,
       {"invalid NULL pointer, type: " + PointerText(nullptr) + "\n"}},
      {"output count to null",
       [&] { return KIVOGetOutputNum(e, nullptr); },
       431,
       {"invalid NULL pointer, num: " + PointerText(nullptr) + "\n"}},
      // Nothing pushed yet: no node can take a step, nothing is ready.
      {"first forward", [&] { return KIVOExecutorForward(e); }, 440, {}},
      {"first output", [&] { return KIVOGetOutput(e, 0, out, 4); }, 434, {}},
      // The 4-byte codes all read floats.
      {"code 0", [&] { return KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0); }, 0, {}},
      {"code 2", [&] { return KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 2); }, 0, {}},
  };
  for (const Row& r : started) {
    SCOPED_TRACE(r.what);
    LogCapture capture;
    EXPECT_EQ(r.call(), r.status);
    EXPECT_EQ(capture.Bodies(), r.lines);
  }

  // A push bigger than the free room is refused whole; one bigger than the
  // whole ring could never go in.
  const std::vector<float> big(50 * 256 + 1, 0.0f);
  LogCapture capture;
  EXPECT_EQ(KIVOExecutorSetInput(e, big.data(), 50 * 256, 0, 0), 425);
  EXPECT_EQ(KIVOExecutorSetInput(e, big.data(), 50 * 256 + 1, 0, 0), 422);
  EXPECT_EQ(capture.Bodies(),
            (std::vector<std::string>{
                "Buffer is full.\n",
                "Invalid input len: 12801, more than the 12800 samples the stream holds.\n"}));
}

// The whole life of a "vad" stream on one thread, with the lines the host
// sees, against the same nodes run by a Pipeline.
TEST(StreamExecutorTest, StateTableOfAVadStream) {
  Host host(kivo_test::StreamModelContainer(kVadTask), kVadTask, kVadTask);
  KIVOExecutor e = host.executor;
  // Not a whole number of hops, so the end padding is not a special case.
  const std::vector<float> audio = kivo_test::StreamAudio(16000 + 37);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  int32_t dims[8], count = 0;
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);

  // Before every drain, a read into a buffer one float short of a frame:
  // refused whether or not a frame is ready, and no frame is lost to it
  // (the frames below are all of them).
  std::vector<float> got;
  for (size_t at = 0; at < audio.size(); at += kStreamHop) {
    const int n = static_cast<int>(std::min<size_t>(kStreamHop, audio.size() - at));
    ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + at, n, 0, 0), 0);
    const int32_t forward = KIVOExecutorForward(e);
    ASSERT_TRUE(forward == 0 || forward == 440) << forward;
    float frame[kStreamOutputs];
    LogCapture capture;
    ASSERT_EQ(KIVOGetOutput(e, 0, frame, kStreamOutputs - 1), 432);
    ASSERT_EQ(capture.Bodies(),
              std::vector<std::string>{"invalid output len: 1, while frame len: 2.\n"});
    ASSERT_EQ(Drain(e, &got), 434);
  }

  {
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
    EXPECT_EQ(capture.Bodies(),
              (std::vector<std::string>{"set input to end\n", "invoked input end\n"}));
  }
  {
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0), 426);
    // A second end returns at once.
    EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
    EXPECT_EQ(KIVOExecutorForward(e), 2);
    EXPECT_EQ(Drain(e, &got), 435);
    EXPECT_EQ(KIVOExecutorForward(e), 2);
    EXPECT_EQ(
        capture.Bodies(),
        (std::vector<std::string>{"Push is not allowed due to end setted.\n", "set input to end\n",
                                  "invoke flush\n", "invoke flush done\n", "No more output.\n",
                                  "process complete, will not go on process\n"}));
  }
  const std::vector<float> want = kivo_test::OneThreadReference(audio, kStreamHop);
  // (16037 + 2 x 128 - 256) / 160 + 1 mel frames, a window of 5 every 2.
  ASSERT_EQ(want.size(), static_cast<size_t>(((16037 / 160 + 1) - 5) / 2 + 1) * kStreamOutputs);
  EXPECT_EQ(got, want);

  // The stream does not start again: a new Start builds a new pipeline,
  // but pushes stay refused, Forward answers 2 and the output is over.
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
  EXPECT_EQ(KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0), 426);
  EXPECT_EQ(KIVOExecutorForward(e), 2);
  std::vector<float> none;
  EXPECT_EQ(Drain(e, &none), 435);
  EXPECT_TRUE(none.empty());
}

// The end padding mirrors the samples the feature node has kept, so the
// frames do not depend on how far the passes had got when the stream
// ended: a stream of whole hops, fed eagerly (a pass after every push) or
// lazily (passes only when the ring is full), gives the same frames.
TEST(StreamExecutorTest, FramesDoNotDependOnHowFarThePassesGot) {
  const std::vector<float> audio = kivo_test::StreamAudio(100 * kStreamHop);
  const std::vector<float> eager = kivo_test::OneThreadReference(audio, kStreamHop);
  ASSERT_FALSE(eager.empty());
  EXPECT_EQ(kivo_test::OneThreadReference(audio, 4000), eager);
  EXPECT_EQ(kivo_test::OneThreadReference(audio, 7), eager);
}

// Samples that are not finite or beyond any real level reach the network
// as silence: the frames are those of the stream with them set to 0, and
// every value is finite.
TEST(StreamExecutorTest, NonFiniteSamplesAreSilence) {
  std::vector<float> audio = kivo_test::StreamAudio(40 * kStreamHop + 11);
  std::vector<float> silenced = audio;
  for (size_t at : {size_t{700}, size_t{2500}, size_t{2501}, size_t{6000}}) silenced[at] = 0.0f;
  audio[700] = std::numeric_limits<float>::quiet_NaN();
  audio[2500] = std::numeric_limits<float>::infinity();
  audio[2501] = -std::numeric_limits<float>::infinity();
  audio[6000] = 1e30f;
  const std::vector<float> want = kivo_test::OneThreadReference(silenced, kStreamHop);
  ASSERT_FALSE(want.empty());

  Host host(kivo_test::StreamModelContainer(kVadTask), kVadTask, kVadTask);
  KIVOExecutor e = host.executor;
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  int32_t dims[8], count = 0;
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
  std::vector<float> got;
  for (size_t at = 0; at < audio.size(); at += kStreamHop) {
    const int n = static_cast<int>(std::min<size_t>(kStreamHop, audio.size() - at));
    ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + at, n, 0, 0), 0);
    KIVOExecutorForward(e);
    ASSERT_EQ(Drain(e, &got), 434);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
  EXPECT_EQ(KIVOExecutorForward(e), 2);
  EXPECT_EQ(Drain(e, &got), 435);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, want);
  for (float v : got) ASSERT_TRUE(std::isfinite(v));
}

// GetOutput before any GetOutputShape stages nothing: 434 while the stream
// runs, 435 once it is over.
TEST(StreamExecutorTest, WithoutTheShapeQueryNothingIsHandedOut) {
  Host host(kivo_test::StreamModelContainer(kVadTask), kVadTask, kVadTask);
  KIVOExecutor e = host.executor;
  const std::vector<float> audio = kivo_test::StreamAudio(4000);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  float frame[kStreamOutputs];
  for (size_t at = 0; at < audio.size(); at += kStreamHop) {
    ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + at, kStreamHop, 0, 0), 0);
    KIVOExecutorForward(e);
    EXPECT_EQ(KIVOGetOutput(e, 0, frame, kStreamOutputs), 434);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
  EXPECT_EQ(KIVOExecutorForward(e), 2);
  EXPECT_EQ(KIVOGetOutput(e, 0, frame, kStreamOutputs), 435);
  testing::internal::GetCapturedStderr();
}

TEST(StreamExecutorTest, StartRefusals) {
  const std::string container = kivo_test::StreamModelContainer(kVadTask);
  struct Case {
    const char* what;
    std::string engine_task;    // the task type the engine keeps the model under
    std::string executor_task;  // the executor's
    int32_t status;
    std::string line;  // the last line of Start
  };
  const Case cases[] = {
      {"no model under the task type", kVadTask, "other_vad_stream", 461,
       "No model of task type other_vad_stream in the engine.\n"},
      {"neither vad nor beat_tracking", "noise_stream", "noise_stream", 410,
       "invalid task typenoise_stream.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    Host host(container, c.engine_task, c.executor_task);
    testing::internal::GetCapturedStderr();
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorStart(host.executor), c.status);
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(host.stream().pipeline(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KIVOExecutorForward(host.executor), 463);
    testing::internal::GetCapturedStderr();
  }

  // A model deleted after the executor was made.
  {
    Host host(container, kVadTask, kVadTask);
    ASSERT_EQ(KIVOExecutorStart(host.executor), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(KIVOEngineDeleteModel(host.engine, kVadTask), 0);
    EXPECT_EQ(KIVOExecutorStart(host.executor), 461);
    EXPECT_EQ(KIVOExecutorForward(host.executor), 463);
    testing::internal::GetCapturedStderr();
  }

  // Without an engine.
  {
    KIVOExecutor e = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(nullptr, &e, kVadTask), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KIVOExecutorStart(e), 461);
    testing::internal::GetCapturedStderr();
    KIVOExecutorFree(e);
  }

  // Parameters a node cannot run (a mel front end of no bands): no pipeline
  // rather than one that never answers.
  {
    const std::string broken = kivo_test::BuildModelContainer(
        kivo_test::ModelXml("VadModel", "ferrolin", kVadTask, "<mel_dim>0</mel_dim>"),
        kivo_test::StreamNetwork().description, kivo_test::StreamNetwork().weights);
    Host host(broken, kVadTask, kVadTask);
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorStart(host.executor), 611);
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Stream node audio_feature_mel cannot run on the model's parameters.\n");
    EXPECT_EQ(host.stream().pipeline(), nullptr);
  }

  // A model node whose frame length (the last number of input_shape) is not
  // the feature frames' is refused with a line that names both sizes: the
  // mel bands of the voice stream, twice the band count of the beat stream.
  {
    const int beat_frame = kivo_test::BeatStreamFrameLength();
    ASSERT_GT(beat_frame, 0);
    std::string vad_xml = kivo_test::StreamModelXml(kVadTask);
    vad_xml.replace(vad_xml.find("<mel_dim>16</mel_dim>"), 21, "<mel_dim>12</mel_dim>");
    std::string beat_weights;
    kivo_test::AppendFloats(&beat_weights, std::vector<float>(3 * 314 + 3, 0.0f));
    const struct {
      std::string container, task, line;
    } cases[] = {
        {kivo_test::BuildModelContainer(vad_xml, kivo_test::StreamNetwork().description,
                                        kivo_test::StreamNetwork().weights),
         kVadTask,
         "Stream node vad_ferrolin: feature frames of 12 values, the model node takes 16 (the "
         "last number of input_shape).\n"},
        {kivo_test::BuildModelContainer(
             kivo_test::ModelXml("VadModel", "ferrolin", "beat_tracking_stream_mobile_model",
                                 "<fft_len>1024</fft_len><window_len>1024</window_len>"
                                 "<frame_shift>441</frame_shift><input_node_name>data"
                                 "</input_node_name><output_node_name>act</output_node_name>"
                                 "<input_shape>1 1 314</input_shape><output_shape>1 1 3"
                                 "</output_shape><feat_shift>1</feat_shift>"),
             "1 1 0\ndata 1 1 1 314 4 0\nInnerProduct act 3 1 0 4 0 4 0 4 0 data act\n",
             beat_weights),
         "beat_tracking_stream_mobile_model",
         "Stream node ferrolin_net: feature frames of " + std::to_string(beat_frame) +
             " values, the model node takes 314 (the last number of input_shape).\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.task);
      Host host(c.container, c.task, c.task);
      LogCapture capture;
      EXPECT_NE(KIVOExecutorStart(host.executor), 0);
      std::vector<std::string> errors;
      for (const kivo_test::LogRecord& record : capture.Take()) {
        if (record.level == "ERROR") errors.push_back(record.body);
      }
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors[0], c.line);
      EXPECT_EQ(host.stream().pipeline(), nullptr);
    }
  }

  // Parameters that would make each pushed sample cost without a bound: a
  // 256-point frame every 2 samples, or a network run every 8 samples.
  const struct {
    const char* from;
    const char* to;
    const char* beyond;
  } costly[] = {
      {"<frame_shift>160</frame_shift>", "<frame_shift>2</frame_shift>",
       "frames over one sample (max(fft_len, window_len) / frame_shift) 128 (at most 64)"},
      {"<frame_shift>160</frame_shift><mel_dim>16</mel_dim>",
       "<frame_shift>8</frame_shift><mel_dim>16</mel_dim><feat_shift>1</feat_shift>",
       "feat_shift x frame_shift 8 (at least 16)"},
  };
  for (const auto& c : costly) {
    SCOPED_TRACE(c.to);
    std::string xml = kivo_test::StreamModelXml(kVadTask);
    const size_t at = xml.find(c.from);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, std::strlen(c.from), c.to);
    const std::string costly_container = kivo_test::BuildModelContainer(
        xml, kivo_test::StreamNetwork().description, kivo_test::StreamNetwork().weights);
    Host host(costly_container, kVadTask, kVadTask);
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorStart(host.executor), 615);
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Voice activity stream settings beyond the bounds: ", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find(c.beyond), std::string::npos) << lines.back();
    EXPECT_EQ(host.stream().pipeline(), nullptr);
  }
}

// A stand-in for the madmom-style extractor: 162 values per window, value j
// the window's first sample plus j / 1000.
class RampExtractor : public kivo::FrameFeatureExtractor {
 public:
  int FrameLength() const override { return 162; }
  void ProcessFrame(kivocore::span<const float> samples, kivocore::span<float> frame) override {
    for (size_t j = 0; j < frame.size(); ++j) frame[j] = samples[0] + static_cast<float>(j) / 1000;
  }
  void Reset() override {}
};

struct ScopedRampExtractor {
  ScopedRampExtractor() {
    kivo::SetTestMadmomExtractorFactory(
        [](const kivo::MadmomFeatureSettings&) { return std::make_unique<RampExtractor>(); });
  }
  ~ScopedRampExtractor() { kivo::SetTestMadmomExtractorFactory(nullptr); }
};

// A task type holding both "beat_tracking" and "vad" builds the
// beat-tracking pipeline: madmom-style features every 250 samples, a
// network giving 3 activations per frame, and the down-beat node taking 2
// frames per step; each output frame is (time of the step's first frame,
// the tracker's beat number).
TEST(StreamExecutorTest, ABeatTrackingStream) {
  ScopedRampExtractor ramp;
  kivo_test::ScopedDownBeatTracker dbn;
  dbn.script->beats = {0, 1, 0, 2, 0, 3, 0, 4, 1};
  const kivo_test::Conv1dNetwork net = kivo_test::MakeConv1dNetwork(1, 162, 1, 3, 8);
  const std::string task = "beat_tracking_vad_stream";
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("VadModel", "ferrolin", task,
                          "<fps>64</fps><input_node_name>data</input_node_name>"
                          "<output_node_name>conv</output_node_name><input_shape>1 1 162"
                          "</input_shape><output_shape>1 1 3</output_shape>"
                          "<feat_shift>1</feat_shift>"),
      net.description, net.weights);
  {
    Host host(container, task, task);
    KIVOExecutor e = host.executor;
    ASSERT_EQ(KIVOExecutorStart(e), 0);
    EXPECT_EQ(host.stream().pipeline()->Describe(),
              "<pipeline structure> source(dummy) audio_feature_madmom ferrolin_net dbn");
    int32_t dims[8], count = 0;
    ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
    EXPECT_EQ(dims[1], 2);

    // 3000 samples with 512 reflected at each end: 13 feature frames, 6
    // down-beat steps.
    std::vector<float> audio(3000);
    for (size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<float>(k % 97) / 97.0f;
    std::vector<float> got;
    float frame[2];
    const auto drain = [&] {
      int32_t status = 0;
      while ((status = KIVOGetOutput(e, 0, frame, 2)) == 0) got.insert(got.end(), frame, frame + 2);
      return status;
    };
    for (size_t at = 0; at < audio.size(); at += 300) {
      ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + at, 300, 0, 0), 0);
      KIVOExecutorForward(e);
      ASSERT_EQ(drain(), 434);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
    EXPECT_EQ(KIVOExecutorForward(e), 2);
    EXPECT_EQ(drain(), 435);
    testing::internal::GetCapturedStderr();

    const std::vector<float> want = {0,        0, 2 / 64.f, 1, 4 / 64.f,  0,
                                     6 / 64.f, 2, 8 / 64.f, 0, 10 / 64.f, 3};
    EXPECT_EQ(got, want);
    ASSERT_EQ(dbn.script->steps.size(), 6u);
    ASSERT_EQ(dbn.script->made.size(), 1u);
    EXPECT_EQ(dbn.script->made[0].fps, 64.0f);
    // Each step sees the beat and down-beat activations of its 2 frames:
    // the network's outputs 1 and 2 over the features of the window that
    // starts 250 samples after the last, the first 512 of them the
    // reflection of the stream's start.
    const auto first_sample = [&](int frame) {
      const int at = 250 * frame - 512;
      return audio[static_cast<size_t>(std::abs(at))];
    };
    for (size_t s = 0; s < dbn.script->steps.size(); ++s) {
      SCOPED_TRACE(s);
      ASSERT_EQ(dbn.script->steps[s].size(), 4u);
      for (int k = 0; k < 2; ++k) {
        std::vector<float> features(162);
        for (int j = 0; j < 162; ++j) {
          features[static_cast<size_t>(j)] =
              first_sample(2 * static_cast<int>(s) + k) + static_cast<float>(j) / 1000;
        }
        const std::vector<double> activations = net.Reference(features.data());
        for (int a = 0; a < 2; ++a) {
          EXPECT_NEAR(dbn.script->steps[s][static_cast<size_t>(2 * k + a)], activations[1 + a],
                      1e-5 * std::max(1.0, std::fabs(activations[1 + a])));
        }
      }
    }
  }
}

// On the built-in madmom-style extractor, the beat-tracking stream feeds
// the down-beat tracker what the same three nodes give when a Pipeline
// runs them on one thread.
TEST(StreamExecutorTest, ABeatTrackingStreamOnTheBuiltInFeaturesEqualsThePipeline) {
  const std::string task = "beat_tracking_stream_mobile_model";
  const std::string settings = "<fft_len>1024</fft_len><frame_shift>441</frame_shift>";
  // The band count, and so the network's input width, is the extractor's.
  const int width = kivo::MadmonFeatureNode("audio_feature_madmom",
                                            kivo::MadmonFeatureNode::ReadSettings(nullptr))
                        .OutputDims(0)
                        .feat_len_;
  ASSERT_GT(width, 0);
  const kivo_test::Conv1dNetwork net = kivo_test::MakeConv1dNetwork(1, width, 1, 3, 21);
  const std::string xml =
      kivo_test::ModelXml("VadModel", "ferrolin", task,
                          settings +
                              "<input_node_name>data</input_node_name><output_node_name>conv"
                              "</output_node_name><input_shape>1 1 " +
                              std::to_string(width) +
                              "</input_shape><output_shape>1 1 3</output_shape>"
                              "<feat_shift>1</feat_shift>");
  std::vector<float> audio = kivo_test::StreamAudio(44100 / 2, 5);

  // The stream, through the C interface.
  std::vector<std::vector<float>> streamed;
  {
    kivo_test::ScopedDownBeatTracker dbn;
    Host host(kivo_test::BuildModelContainer(xml, net.description, net.weights), task, task);
    KIVOExecutor e = host.executor;
    ASSERT_EQ(KIVOExecutorStart(e), 0);
    int32_t dims[8], count = 0;
    ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
    float frame[2];
    for (size_t at = 0; at < audio.size(); at += 441) {
      const int n = static_cast<int>(std::min<size_t>(441, audio.size() - at));
      ASSERT_EQ(KIVOExecutorSetInput(e, audio.data() + at, n, 0, 0), 0);
      KIVOExecutorForward(e);
      while (KIVOGetOutput(e, 0, frame, 2) == 0) {
      }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(KIVOExecutorSetInputEnd(e), 0);
    EXPECT_EQ(KIVOExecutorForward(e), 2);
    while (KIVOGetOutput(e, 0, frame, 2) == 0) {
    }
    testing::internal::GetCapturedStderr();
    streamed = dbn.script->steps;
  }

  // The same nodes on one thread.
  std::vector<std::vector<float>> reference;
  {
    kivo_test::ScopedDownBeatTracker dbn;
    const std::string text = kivo_test::BuildModelPack(
        {{"model", {{"xml", xml}, {"config", net.description}, {"model", net.weights}}}});
    const kivo::ModelPack pack(text);
    auto model = std::make_shared<kivo::BasicModel>();
    ASSERT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
    kivo::Pipeline p;
    ASSERT_TRUE(
        p.InsertNode(std::make_shared<kivo::MadmonFeatureNode>("audio_feature_madmom", model),
                     {{"source", 0}}, 200));
    ASSERT_TRUE(p.InsertNode(std::make_shared<kivo::ModelNode>("ferrolin_net", model),
                             {{"audio_feature_madmom", 0}}, 100));
    ASSERT_TRUE(
        p.InsertNode(std::make_shared<kivo::DBNNode>("dbn", model), {{"ferrolin_net", 0}}, 100));
    ASSERT_TRUE(p.Finalize(100));
    ASSERT_EQ(p.PushInput(0, audio.data(), static_cast<int>(audio.size()), 1),
              kivo::kPipelinePushed);
    while (p.Process()) {
    }
    p.Flush();
    reference = dbn.script->steps;
  }
  // Half a second at 100 frames a second, two frames a step.
  EXPECT_GE(reference.size(), 24u);
  EXPECT_EQ(streamed, reference);
}

}  // namespace
