// NNVAD over a scripted engine: the calls it makes and their failures, the
// per-frame hangover smoother, the overall majority filter and gap filling,
// its parameters and its rate conversion.
#include "audio_effect/src/audio_algorithm/nnvad/nnvad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/tests/scripted_engine.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/allocation_counter.h"

namespace {

using kivotest::EngineScript;
using kivotest::PrintLogCapture;
using kivotest::ScriptedEngineCalls;

// A scripted model that answers one probability per row.
struct ScriptedVad {
  // The script object itself is handed over as the model data, so the scripted engine calls can
  // find their answers in it.
  explicit ScriptedVad(int64_t rate = 16000) : vad(rate, ScriptedEngineCalls()) {
    EXPECT_EQ(vad.loadModel(script.bytes(), sizeof script), 0);
  }
  // Queues one model output row per 10 ms frame: 0.9 for a nonzero decision, 0.1 for zero. Tests
  // call the reads straight afterwards with no process() between, so a read must fetch waiting
  // rows from the engine itself.
  void rows(const std::vector<int>& decisions) {
    for (int d : decisions) script.rows.push_back({d != 0 ? 0.9f : 0.1f});
  }
  // Reading consumes the waiting decisions, so a second call sees only what was queued in between.
  // at(0) throws if a record carries no value.
  std::vector<float> frameValues() {
    std::vector<float> values;
    ostrel::FeatureMap map = vad.getFrameFeatures();
    for (const ostrel::Feature& f : map[ostrel::NNVAD::kFrameFeature]) {
      values.push_back(f.values.at(0));
    }
    return values;
  }
  // Takes the same waiting rows as frameValues(), so a test gets them through one of the two
  // reads, not both.
  std::vector<float> overallValues() {
    std::vector<float> values;
    ostrel::FeatureMap map = vad.getOverallFeatures();
    for (const ostrel::Feature& f : map[ostrel::NNVAD::kOverallFeature]) {
      values.push_back(f.values.at(0));
    }
    return values;
  }

  // Must stay declared before vad: members are destroyed in reverse order, and vad's destructor
  // frees its engine handles, which is counted in the script.
  EngineScript script;
  ostrel::NNVAD vad;
};

// Turns "011" into {0, 1, 1}, so that expected decisions line up by eye with the raw ones; a
// character other than '1' counts as 0.
std::vector<float> Floats(const std::string& bits) {
  std::vector<float> v;
  for (char c : bits) v.push_back(c == '1' ? 1.0f : 0.0f);
  return v;
}

TEST(NNVADTest, LoadsTheStreamingVadModelAndFreesItsHandles) {
  EngineScript script;
  {
    ostrel::NNVAD vad(16000, ScriptedEngineCalls());
    ASSERT_EQ(vad.loadModel(script.bytes(), sizeof script), 0);
    EXPECT_EQ(script.taskType, "vad_model_stream_mobile");
    EXPECT_EQ(script.executorTaskType, "vad_model_stream_mobile");
    EXPECT_EQ(script.networkType, 4);
    // A second model replaces the first.
    ASSERT_EQ(vad.loadModel(script.bytes(), sizeof script), 0);
    EXPECT_EQ(script.enginesFreed, 1);
    EXPECT_EQ(script.executorsFreed, 1);
  }
  // Leaving the scope destroyed the extractor and freed the second pair of handles. The script
  // lives outside the scope so that the counts can still be read.
  EXPECT_EQ(script.enginesFreed, 2);
  EXPECT_EQ(script.executorsFreed, 2);
}

TEST(NNVADTest, LoadFailuresAnswerTheFailingStatusWithTheirLines) {
  struct Case {
    const char* what;
    void (*set)(EngineScript&);
    int32_t status;
    std::string line;
  };
  // The cases follow the order of the load steps, each one breaking a single step. In the last one
  // no engine call fails: a {1, 2} shape means two values per row where one probability is
  // expected, which the extractor itself refuses with -2.
  const std::vector<Case> cases = {
      {"engine", [](EngineScript& s) { s.create = 313; }, 313,
       "NNVAD KIVOEngineCreateFromBuffer failed, ret:  313\n"},
      {"executor", [](EngineScript& s) { s.executorCreate = 461; }, 461,
       "NNVAD KIVOExecutorCreate failed, ret:  461\n"},
      {"start", [](EngineScript& s) { s.start = 611; }, 611,
       "NNVAD KIVOExecutorStart failed, ret:  611\n"},
      {"shape", [](EngineScript& s) { s.shapeStatus = 463; }, 463,
       "NNVAD KIVOGetOutputShape failed, ret:  463\n"},
      {"row of 2", [](EngineScript& s) { s.shape = {1, 2}; }, -2,
       "NNVAD Output lenght is not 1, unexpected for feature 1/0 !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineScript script;
    c.set(script);
    ostrel::NNVAD vad(16000, ScriptedEngineCalls());
    // Captures from here, so the expected lines are those of loadModel() alone: first the step
    // that failed, then the general line.
    PrintLogCapture log;
    EXPECT_EQ(vad.loadModel(script.bytes(), sizeof script), c.status);
    EXPECT_EQ(PrintLogCapture::Texts(),
              (std::vector<std::string>{c.line, "[NNVAD::loadModel]  failed\n"}));
  }
}

TEST(NNVADTest, ProcessFeedsTheFirstChannelAndAnswersTheEngineStatus) {
  ScriptedVad s;
  // The right channel holds 9.0, a value absent from the left one, so a sample taken from the
  // wrong channel shows up in the comparison.
  std::vector<float> left = {0.1f, 0.2f, 0.3f}, right = {9.0f, 9.0f, 9.0f};
  float* channels[] = {left.data(), right.data()};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", channels, 2, 3);
  EXPECT_EQ(s.vad.process(buses), 0);
  // Exact equality holds because a 16 kHz extractor does no rate conversion.
  EXPECT_EQ(s.script.fed, left);
  // Interleaved, and a block far longer than one push.
  s.script.fed.clear();
  std::vector<float> interleaved(2 * 100000);
  for (size_t i = 0; i < 100000; ++i) {
    interleaved[2 * i] = static_cast<float>(i % 100) / 200.0f;
    interleaved[2 * i + 1] = 9.0f;
  }
  std::vector<ostrel::Bus> long_bus;
  long_bus.emplace_back("master", interleaved.data(), 2, 100000);
  EXPECT_EQ(s.vad.process(long_bus), 0);
  ASSERT_EQ(s.script.fed.size(), 100000u);
  // The stride of 997 shares no factor with the 100-sample cycle of the signal, so the 101 checks
  // meet all 100 values and a shift by one sample is noticed.
  for (size_t i = 0; i < 100000; i += 997) {
    ASSERT_EQ(s.script.fed[i], interleaved[2 * i]) << i;
  }

  s.script.setInput = 426;
  PrintLogCapture log;
  EXPECT_EQ(s.vad.process(buses), 426);
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>{"NNVAD KIVOExecutorSetInput failed, res:  426\n"});
  // The script still refuses input with 426, so getting -1 here shows that the missing bus is
  // noticed before the engine is asked.
  std::vector<ostrel::Bus> none;
  EXPECT_EQ(s.vad.process(none), -1);
}

TEST(NNVADTest, WithoutAModelProcessAnswersTheEngineStatus) {
  // Built with the default engine argument instead of the script, and no model is loaded before
  // process().
  ostrel::NNVAD vad(16000);
  std::vector<float> x(160, 0.1f);
  float* channels[] = {x.data()};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", channels, 1, 160);
  PrintLogCapture log;
  EXPECT_EQ(vad.process(buses), 110);
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>{"NNVAD KIVOExecutorSetInput failed, res:  110\n"});
}

TEST(NNVADTest, PerFrameDecisionsCarryHangover) {
  struct Case {
    const char* what;
    std::string raw;
    std::string smoothed;
  };
  // In the short run frame 0 is held back, frame 1 opens speech, frames 2 to 7 are hangover and
  // frame 8 is silent again. In the long run seven speech frames end at frame 6, the nine hangover
  // frames are 7 to 15, and frame 16 is silent.
  const std::vector<Case> cases = {
      // One speech frame after silence is still silence; the second starts
      // speech and six hangover frames follow.
      {"short run", "1100000000", "0111111100"},
      // Beyond six speech frames in a row the hangover is nine.
      {"long run", "11111110000000000", "01111111111111110"},
      {"silence", "0000", "0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedVad s;
    std::vector<int> raw;
    for (char ch : c.raw) raw.push_back(ch == '1');
    s.rows(raw);
    const ostrel::FeatureMap map = s.vad.getFrameFeatures();
    // A reference into the map, which is why the map is kept in a named variable: a temporary
    // would be gone before the loop.
    const std::vector<ostrel::Feature>& frames = map.at(ostrel::NNVAD::kFrameFeature);
    ASSERT_EQ(frames.size(), c.raw.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_FLOAT_EQ(frames[i].time, 0.01f * static_cast<float>(i));
      EXPECT_FLOAT_EQ(frames[i].duration, 0.01f);
      EXPECT_EQ(frames[i].values, std::vector<float>{Floats(c.smoothed)[i]}) << i;
    }
  }
}

TEST(NNVADTest, AReadWithNothingPendingRepeatsTheLastDecision) {
  ScriptedVad s;
  s.rows({1, 1, 1});
  EXPECT_EQ(s.frameValues(), Floats("011"));
  const ostrel::FeatureMap map = s.vad.getFrameFeatures();
  const std::vector<ostrel::Feature>& frames = map.at(ostrel::NNVAD::kFrameFeature);
  ASSERT_EQ(frames.size(), 1u);
  // Three frames have been counted, so the repeated record is stamped 3 * 0.01 s, where the next
  // frame would start.
  EXPECT_FLOAT_EQ(frames[0].time, 0.03f);
  EXPECT_FLOAT_EQ(frames[0].duration, -1.0f);
  EXPECT_EQ(frames[0].values, std::vector<float>{1.0f});
  // The smoother and frame count carry on from where they were.
  s.rows({0});
  // A silent row still reads as speech because the hangover of the earlier run is active; a
  // smoother started afresh would answer 0.
  EXPECT_EQ(s.frameValues(), Floats("1"));
}

TEST(NNVADTest, OverallDecisionsAreMajorityFilteredThenGapFilled) {
  ScriptedVad s;
  // A span of 0 turns gap filling off, so this part shows the majority filter alone: speech at
  // frames 3 to 6 comes out as frames 2 to 6.
  s.vad.setParameter("max_silence_length_overall", 0);
  s.rows({0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(s.overallValues(), Floats("001111100000"));

  s.vad.setParameter("max_silence_length_overall", 3);
  s.rows({0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0});
  const ostrel::FeatureMap map = s.vad.getOverallFeatures();
  const std::vector<ostrel::Feature>& frames = map.at(ostrel::NNVAD::kOverallFeature);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_FLOAT_EQ(frames[11].time, 0.11f);  // every call is timed from 0
  std::vector<float> values;
  for (const ostrel::Feature& f : frames) values.push_back(f.values.at(0));
  // The filter gives frames 2 to 6 as before, then the span of 3 widens the run on both sides:
  // back to frame 0, where the stream begins, and on to frame 9.
  EXPECT_EQ(values, Floats("111111111100"));
  // The overall read took the rows: the per-frame smoother saw none.
  EXPECT_EQ(s.frameValues(), Floats("0"));
}

TEST(NNVADTest, OverallParametersAtTheirExtremesStayInBounds) {
  // A width of 1 passes decisions through unchanged, which isolates the filling: with a span of 2,
  // speech at frames 3 to 6 grows to frames 1 to 8. The width of 1e9 still fits a 32-bit int, and
  // four speech frames are no majority in such a window.
  const struct {
    float width;
    float span;
    std::string want;
  } cases[] = {
      {1, 0, "0001111000"},      // no filtering, no filling
      {-5, -7, "0001111000"},    // taken as 1 and 0
      {1, 100, "0001111000"},    // no more frames than the span: nothing filled
      {1e9f, 0, "0000000000"},   // a window far wider than the stream
      {1, 2, "0111111110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScriptedVad s;
    s.vad.setParameter("moving_average_width_overall", c.width);
    s.vad.setParameter("max_silence_length_overall", c.span);
    s.rows({0, 0, 0, 1, 1, 1, 1, 0, 0, 0});
    EXPECT_EQ(s.overallValues(), Floats(c.want));
  }
}

TEST(NNVADTest, ParametersAreTruncatedIntegers) {
  ostrel::NNVAD vad(16000, ScriptedEngineCalls());
  const std::unordered_map<std::string, std::string> defaults = {
      {"silence_robust_length", "1"},        {"overhead1", "6"},
      {"overhead2", "9"},                    {"kMaxSpeechFrames", "6"},
      {"moving_average_width_overall", "8"}, {"max_silence_length_overall", "3"}};
  EXPECT_EQ(vad.getParameters(), defaults);
  PrintLogCapture log;
  vad.setParameter("overhead1", 3.7f);
  EXPECT_EQ(vad.getParameter("overhead1"), "3");
  // Truncation goes towards zero, so -2.9 becomes -2 and not -3.
  vad.setParameter("overhead2", -2.9f);
  EXPECT_EQ(vad.getParameter("overhead2"), "-2");
  vad.setParameter("overhead3", 1.0f);
  // NaN has no integer value, so the parameter has to keep the 3 set above.
  vad.setParameter("overhead1", std::nanf(""));
  EXPECT_EQ(vad.getParameter("overhead1"), "3");
  EXPECT_TRUE(PrintLogCapture::Texts().empty());
  // The unknown name must not have been added to the map by the attempt to set it.
  EXPECT_EQ(vad.getParameters().size(), 6u);
  EXPECT_THROW(vad.getParameter("overhead3"), std::out_of_range);
}

TEST(NNVADTest, OnlyRatesOtherThan16kHzAreConverted) {
  ostrel::NNVAD at48k(48000, ScriptedEngineCalls());
  EXPECT_EQ(at48k.getFrameSize(), 480);
  EXPECT_TRUE(at48k.resamples());
  EXPECT_TRUE(at48k.hasResampler());
  ostrel::NNVAD at16k(16000, ScriptedEngineCalls());
  EXPECT_EQ(at16k.getFrameSize(), 160);
  EXPECT_FALSE(at16k.hasResampler());
  // The rate can be restated; the conversion stays as built.
  at16k.setSampleRate(44100);
  EXPECT_EQ(at16k.getSampleRate(), 44100);
  EXPECT_FALSE(at16k.resamples());
  const std::vector<ostrel::FeatureDescriptor> d = at48k.getFeatureDescriptors();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].type, 13);
  EXPECT_EQ(d[0].name, "nnvad");
  EXPECT_EQ(d[1].type, 14);
  EXPECT_EQ(d[1].name, "nnvad_overall");
  // Descriptors carry the host's rate, not the model's 16000.
  EXPECT_EQ(d[1].sampleRate, 48000);
  EXPECT_EQ(at48k.getType(), 10);
}

// 48 kHz audio reaches the model at a third of its length, and a bad sample
// reaches it as silence.
TEST(NNVADTest, ConvertsToSixteenKilohertzAndSilencesBadSamples) {
  ScriptedVad s(48000);
  std::vector<float> x(48000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  // Sample 1000 falls in the third block and sample 2000 in the fifth, so good audio surrounds
  // both bad samples.
  x[1000] = std::nanf("");
  x[2000] = 1e30f;
  for (size_t at = 0; at < x.size(); at += 480) {
    float* channels[] = {x.data() + at};
    std::vector<ostrel::Bus> buses;
    buses.emplace_back("master", channels, 1, 480);
    ASSERT_EQ(s.vad.process(buses), 0);
  }
  // 48000 / 3 gives 16000; the margin of 40 samples, 2.5 ms, allows for what a converter holds
  // back or adds at the ends.
  EXPECT_NEAR(static_cast<double>(s.script.fed.size()), 16000.0, 40.0);
  // The sine peaks at 0.5, so a bound of 1 leaves room for filter ripple while a leaked 1e30 would
  // break it.
  for (float v : s.script.fed) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1.0f);
}

}  // namespace

namespace {

// The extractor's own part of a process call: the rate conversion, the
// finite copy and the decisions kept for the reads, for blocks of any
// length after the first.
TEST(NNVADTest, ProcessAndFrameReadsAllocateNothingAfterTheFirstBlock) {
  for (const int rate : {8000, 16000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    ScriptedVad s(rate);
    // Recording the fed samples would grow a vector inside the script, and the counter would take
    // that for the extractor's own allocation.
    s.script.keepFed = false;
    std::vector<float> x(8192, 0.1f);
    const auto process = [&](size_t n) {
      float* channels[] = {x.data()};
      std::vector<ostrel::Bus> buses;
      buses.emplace_back("master", channels, 1, static_cast<int>(n));
      // Started after the bus is built, so the test's own vectors are not counted.
      kivo_test::AllocationCounter counter;
      EXPECT_EQ(s.vad.process(buses), 0);
      return counter.stop();
    };
    ostrel::FeatureMap kept;
    s.rows(std::vector<int>(40, 1));
    // The warm-up uses the longest block and 40 rows, more than later rounds need, so buffers
    // reach their full size here. A later round brings at most 8192 samples and four rows.
    process(8192);
    s.vad.readFrameFeatures(kept);
    size_t allocations = 0;
    for (size_t n : {1, 7, 480, 4096, 8192, 33, 160}) {
      s.rows({1, 0, 1, 1});
      allocations += process(n);
      kivo_test::AllocationCounter counter;
      // Reads into the same map each time so that its storage is reused; getFrameFeatures() would
      // return a new map.
      s.vad.readFrameFeatures(kept);
      allocations += counter.stop();
    }
    EXPECT_EQ(allocations, 0u);
  }
}

}  // namespace
