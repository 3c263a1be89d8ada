// The beat-tracking extractors over a scripted engine: calls before a model,
// the load and its refusals, which rows are beats, the end of the stream,
// and the offline run with its failures.
#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/tests/scripted_engine.h"
#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking_offline.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::EngineScript;
using kivotest::PrintLogCapture;
using kivotest::ScriptedEngineCalls;

// Owns a planar test signal and the one bus that views it. Channel c starts at sample c * n, so
// with n = 300 the second channel begins at samples[300]. The pointers refer to this object's own
// samples, so a copied Block would still read the original's memory.
struct Block {
  explicit Block(size_t n, int channels = 1) : samples(n * static_cast<size_t>(channels), 0.25f) {
    // The pointer list is complete before the bus is built from pointers.data(), because a later
    // push_back could move the list and leave the bus with a stale address.
    for (int c = 0; c < channels; ++c) pointers.push_back(samples.data() + c * n);
    buses.emplace_back("master", pointers.data(), channels, static_cast<int>(n));
  }
  std::vector<float> samples;
  std::vector<float*> pointers;
  std::vector<ostrel::Bus> buses;
};

// Flattens one feature type into (time, first value) pairs. A missing type gives an empty list,
// while a feature without values makes at(0) throw and so fails the test instead of being skipped.
std::vector<std::pair<float, float>> Beats(const ostrel::FeatureMap& map, int64_t type) {
  std::vector<std::pair<float, float>> beats;
  const auto it = map.find(type);
  if (it == map.end()) return beats;
  for (const ostrel::Feature& f : it->second) beats.emplace_back(f.time, f.values.at(0));
  return beats;
}

// The two feature getters have no status to return, so an empty map and a log line are their signs
// of a missing model. The texts are compared in call order.
TEST(BeatTrackingTest, EveryCallBeforeAModelSaysSo) {
  ostrel::BeatTracking bt(44100, 1, 1, ScriptedEngineCalls());
  Block block(256);
  PrintLogCapture log;
  EXPECT_EQ(bt.process(block.buses), -1);
  EXPECT_TRUE(bt.getFrameFeatures().empty());
  EXPECT_TRUE(bt.getOverallFeatures().empty());
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{
                "BeatTracking::process error, do you forget load the model?",
                "BeatTracking::getFrameFeatures error, do you forget load the model?",
                "BeatTracking::getOverallFeatures error, do you forget load the model?"}));
}

TEST(BeatTrackingTest, LoadRefusalsAnswerTheirStatus) {
  struct Case {
    const char* what;
    void (*set)(EngineScript&);
    int32_t status;
    std::string line;
    // True when the engine outlives the failed load and is freed with the extractor; false when
    // the load itself has already freed it.
    bool keepsHandles;
  };
  // A row must be exactly 2 wide, so widths on both sides of it, 1 and 3, are refused with the
  // same status and line.
  const std::vector<Case> cases = {
      {"engine", [](EngineScript& s) { s.create = 313; }, 313,
       "[BeatTrackingX] KIVOEngineCreateFromBuffer failed, ret:  313\n", false},
      {"executor", [](EngineScript& s) { s.executorCreate = 461; }, 461,
       "[BeatTrackingX] KIVOExecutorCreate failed, ret:  461\n", false},
      {"start", [](EngineScript& s) { s.start = 611; }, 611,
       "[BeatTrackingX] KIVOExecutorStart failed, ret:  611\n", true},
      {"row of 1", [](EngineScript& s) { s.shape = {1, 1}; }, -2,
       "[BeatTrackingX] Output lenght is not 2, unexpected for feature interface pair(time, "
       "beat-kind) !\n",
       true},
      {"row of 3", [](EngineScript& s) { s.shape = {1, 3}; }, -2,
       "[BeatTrackingX] Output lenght is not 2, unexpected for feature interface pair(time, "
       "beat-kind) !\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineScript script;
    c.set(script);
    {
      ostrel::BeatTracking bt(44100, 1, 1, ScriptedEngineCalls());
      PrintLogCapture log;
      // The script object itself is handed over as the model's bytes, which ties this extractor to
      // this script's statuses and counters.
      EXPECT_EQ(bt.loadModel(script.bytes(), sizeof script), c.status);
      EXPECT_EQ(PrintLogCapture::Texts(),
                (std::vector<std::string>{c.line, "[BeatTrackingX::loadModel]  failed\n"}));
      EXPECT_EQ(script.enginesFreed, c.keepsHandles ? 0 : 1);
    }
    // The inner scope has destroyed the extractor by now. The count is 1 in both kinds of case,
    // which shows that a handle freed during the load is not freed again.
    EXPECT_EQ(script.enginesFreed, 1);
  }
}

TEST(BeatTrackingTest, RowsOfKindZeroAreNoBeats) {
  EngineScript script;
  script.shape = {1, 2};
  ostrel::BeatTracking bt(44100, 2, 1, ScriptedEngineCalls());
  ASSERT_EQ(bt.loadModel(script.bytes(), sizeof script), 0);
  EXPECT_EQ(script.taskType, "beat_tracking_stream_mobile_model");
  EXPECT_EQ(script.executorTaskType, "beat_tracking_stream_mobile_model");
  EXPECT_EQ(script.networkType, 4);
  // Four rows go in and three beats come out. Only the row of kind 0 is dropped, although it
  // shares its time with the next one; a NaN kind compares unequal to 0 and therefore stays.
  script.rows = {{1.25f, 0.0f}, {1.25f, 2.0f}, {1.75f, std::nanf("")}, {2.0f, 1.0f}};
  const std::vector<std::pair<float, float>> beats =
      Beats(bt.getFrameFeatures(), ostrel::BeatTracking::kBeatFeature);
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0], std::make_pair(1.25f, 2.0f));
  // NaN is not equal to itself, so this pair cannot be checked with EXPECT_EQ like its neighbours.
  EXPECT_TRUE(std::isnan(beats[1].second));
  EXPECT_EQ(beats[2], std::make_pair(2.0f, 1.0f));
  // The first call took the waiting rows, so asking again without new output reports nothing.
  EXPECT_TRUE(bt.getFrameFeatures().empty());

  // The first channel is fed as it comes, at the host's rate.
  Block block(300, 2);
  // This is the first sample of the second channel. The 7 would show up in script.fed if the
  // channels were mixed or the wrong one were read.
  block.samples[300] = 7.0f;
  EXPECT_EQ(bt.process(block.buses), 0);
  EXPECT_EQ(script.fed, std::vector<float>(300, 0.25f));

  // The overall features end the stream and report what the flush gives.
  script.rows = {{3.0f, 1.0f}};
  EXPECT_EQ(Beats(bt.getOverallFeatures(), 5),
            (std::vector<std::pair<float, float>>{{3.0f, 1.0f}}));
  EXPECT_EQ(script.inputEnds, 1);

  const std::vector<ostrel::FeatureDescriptor> d = bt.getFeatureDescriptors();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].type, 5);
  EXPECT_EQ(d[0].sampleRate, 44100);
  EXPECT_EQ(d[0].labels, "time,kind");
  EXPECT_EQ(d[0].name, "beat");
  EXPECT_EQ(bt.getVersion(), "v1.1");
  EXPECT_EQ(bt.getModelName(), "bt_streaming_ferrolin");
}

TEST(BeatTrackingTest, ProcessStatusesAndChannels) {
  EngineScript script;
  script.shape = {1, 2};
  {
    // No channel to read: blocks are taken and nothing is fed.
    ostrel::BeatTracking bt(44100, 0, 1, ScriptedEngineCalls());
    ASSERT_EQ(bt.loadModel(script.bytes(), sizeof script), 0);
    Block block(64);
    EXPECT_EQ(bt.process(block.buses), 0);
    EXPECT_TRUE(script.fed.empty());
  }
  ostrel::BeatTracking bt(44100, 1, 1, ScriptedEngineCalls());
  ASSERT_EQ(bt.loadModel(script.bytes(), sizeof script), 0);
  // The failure is scripted after the load has succeeded, so 426 comes from feeding the block and
  // not from loading.
  script.setInput = 426;
  Block block(64);
  PrintLogCapture log;
  EXPECT_EQ(bt.process(block.buses), 426);
  script.setInputEnd = 423;
  // The map cannot carry the 423, so the log line checked below is the one place where that status
  // appears.
  EXPECT_TRUE(bt.getOverallFeatures().empty());
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"[BeatTrackingX] KIVOExecutorSetInput failed, res:  426\n",
                                      "[BeatTrackingX] KIVOExecutorSetInputEnd failed, ret:  423\n"}));

  // A load that failed before an executor existed leaves process without one.
  EngineScript refused;
  refused.create = 313;
  bt.loadModel(refused.bytes(), sizeof refused);
  // Drops the lines of the failed load, so that the next comparison sees the line of process
  // alone.
  PrintLogCapture::Clear();
  EXPECT_EQ(bt.process(block.buses), -1);
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>{"[BeatTrackingX] process error, do you forget load the model?"});
  // The earlier model's handles went with the reload.
  EXPECT_EQ(script.enginesFreed, 2);
  EXPECT_EQ(script.executorsFreed, 2);
}

TEST(BeatTrackingOfflineTest, ReportsEveryPairOfTheRun) {
  EngineScript script;
  // Five values make the pairs (0.5, 1) and (1, 2); the trailing 1.5 has no partner and is left
  // out of the result.
  script.shape = {5};
  script.rows = {{0.5f, 1.0f, 1.0f, 2.0f, 1.5f}};
  ostrel::BeatTrackingOffline bt(ScriptedEngineCalls());
  EXPECT_EQ(bt.getType(), 7);
  PrintLogCapture log;
  ASSERT_EQ(bt.loadModel(script.bytes(), sizeof script), 0);
  EXPECT_TRUE(PrintLogCapture::Texts().empty());
  EXPECT_EQ(script.taskType, "beat_tracking_mobile_offline_model");
  EXPECT_EQ(script.executorTaskType, "beat_tracking_mobile_offline_model");
  Block block(1000);
  EXPECT_EQ(bt.process(block.buses), 0);
  EXPECT_EQ(script.fed.size(), 1000u);
  const std::vector<std::pair<float, float>> want = {{0.5f, 1.0f}, {1.0f, 2.0f}};
  EXPECT_EQ(Beats(bt.getOverallFeatures(), 6), want);
  EXPECT_EQ(Beats(bt.getOverallFeatures(), 6), want);  // as often as asked
  EXPECT_TRUE(bt.getFrameFeatures().empty());
  const std::vector<ostrel::FeatureDescriptor> d = bt.getFeatureDescriptors();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].type, 6);
  EXPECT_EQ(d[0].sampleRate, 44100);
  EXPECT_EQ(d[0].labels, "");
  EXPECT_EQ(d[0].name, "beat_offline");
  EXPECT_EQ(bt.getVersion(), "v1.4");
  EXPECT_EQ(bt.getModelName(), "bt_ferrolin_mobile_offline");
}

// A failed run answers its engine's status and leaves no pairs, not those
// of the run before.
TEST(BeatTrackingOfflineTest, AFailedRunAnswersItsStatusAndReportsNothing) {
  struct Case {
    const char* what;
    void (*set)(EngineScript&);
    int32_t status;
  };
  const std::vector<Case> cases = {
      {"input", [](EngineScript& s) { s.setInput = 426; }, 426},
      {"forward", [](EngineScript& s) { s.forwardStatus = 611; }, 611},
      {"shape", [](EngineScript& s) { s.shapeStatus = 463; }, 463},
      {"shape too large", [](EngineScript& s) { s.shape = {65536, 65536}; }, -2},
      {"negative shape", [](EngineScript& s) { s.shape = {-2, 2}; }, -2},
      {"output", [](EngineScript& s) { s.rows.clear(); }, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineScript script;
    script.shape = {4};
    // There is one row for each of the two runs, so the second run has output waiting unless its
    // case clears the rows.
    script.rows = {{0.5f, 1.0f, 1.0f, 2.0f}, {0.5f, 1.0f, 1.0f, 2.0f}};
    ostrel::BeatTrackingOffline bt(ScriptedEngineCalls());
    ASSERT_EQ(bt.loadModel(script.bytes(), sizeof script), 0);
    Block block(100);
    ASSERT_EQ(bt.process(block.buses), 0);
    ASSERT_EQ(Beats(bt.getOverallFeatures(), 6).size(), 2u);
    // The fault is set after a good run that left two pairs, so the empty result below proves that
    // they were dropped.
    c.set(script);
    EXPECT_EQ(bt.process(block.buses), c.status);
    EXPECT_TRUE(bt.getOverallFeatures().empty());
  }
}

TEST(BeatTrackingOfflineTest, WithoutAModelProcessSaysSo) {
  EngineScript script;
  script.start = 611;
  ostrel::BeatTrackingOffline bt(ScriptedEngineCalls());
  Block block(100);
  PrintLogCapture log;
  EXPECT_EQ(bt.process(block.buses), -1);
  EXPECT_EQ(bt.loadModel(script.bytes(), sizeof script), 611);
  EXPECT_EQ(bt.process(block.buses), -1);
  // The failed load adds no line of its own; the two equal lines come from the process calls
  // before and after it.
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"load model first", "load model first"}));
}

}  // namespace
