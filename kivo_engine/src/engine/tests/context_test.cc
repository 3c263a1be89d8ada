/*
 * Exercises creation of contexts by key, the params shared by a base context, and the retarget
 * context's parsing and beat-to-sample conversion. Each test builds its own registry or contexts,
 * so the tests pass no state to one another. Failed lookups are checked through the text captured
 * from stderr, after the log prefix is cut off.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/context_registry.h"
#include "kivo_engine/src/engine/retarget_context.h"

namespace {

// The search needs a colon followed by a space, so it passes over the colon between file and line
// number. Without "] " the outer search starts at npos, finds nothing, and the whole line comes
// back.
std::string BodyOf(const std::string& line) {
  // The engine's line prefix ends with "file:line: ".
  const size_t at = line.find(": ", line.find("] "));
  return at == std::string::npos ? line : line.substr(at + 2);
}

TEST(ContextRegistryTest, CreatesByKeyAndAnswersNullForAnUnknownKey) {
  kivo::ContextRegistry registry;
  // Kept alive during the second Create below, so a reused address cannot make two contexts look
  // like one.
  const std::shared_ptr<kivo::BaseContext> retarget = registry.Create("RetargetContext");
  ASSERT_TRUE(retarget);
  EXPECT_NE(dynamic_cast<kivo::RetargetContext*>(retarget.get()), nullptr);
  // Each call builds a context of its own.
  EXPECT_NE(registry.Create("RetargetContext"), retarget);

  for (const char* key : {"retargetcontext", "", "BaseContext"}) {
    // The capture is opened and read within each pass, so each key is compared with its own
    // message alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.Create(key), nullptr) << key;
    EXPECT_EQ(BodyOf(testing::internal::GetCapturedStderr()),
              "No context registered under key \"" + std::string(key) + "\".\n");
  }

  // A registration reaches only this registry.
  struct TestContext : kivo::BaseContext {};
  // An empty creator is refused, and the refusal does not stop the same name from being registered
  // next.
  EXPECT_FALSE(registry.Register("Test", nullptr));
  EXPECT_TRUE(registry.Register("Test", [] { return std::make_shared<TestContext>(); }));
  EXPECT_NE(dynamic_cast<TestContext*>(registry.Create("Test").get()), nullptr);
  EXPECT_FALSE(kivo::ContextRegistry().Has("Test"));
}

TEST(BaseContextTest, StartsEmptyAndSharesItsParams) {
  kivo::BaseContext context;
  EXPECT_FALSE(context.params());
  EXPECT_TRUE(context.relied_contexts().empty());
  EXPECT_EQ(context.Parse(kivo::SubmodelPack()), 0);

  const kivo::JsonTree params = kivo::JsonParse(R"({"thread_intra_num": 4})");
  context.SetParams(params);
  EXPECT_EQ(context.params().get(), params.get());
  // The accessor hands out the context's own map, and a null entry still counts as present.
  context.relied_contexts()["other"] = nullptr;
  EXPECT_EQ(context.relied_contexts().count("other"), 1u);
}

TEST(RetargetContextTest, ParseReadsItsSettingsWithTheKeyCaseRule) {
  struct Case {
    const char* params;  // null: no params at all
    bool stamp;
    float target_secs;
    int num_retries;
  };
  // The getters convert nothing: 1 is no bool and "7" no int, so both give the default. A null
  // target_secs counts as absent and leaves -1.
  const Case cases[] = {
      {nullptr, false, -1.0f, 5},
      {"{}", false, -1.0f, 5},
      {R"({"stamp": true, "target_secs": 30.5, "num_retries": 2})", true, 30.5f, 2},
      {R"({"Target_Secs": 30})", false, 0.0f, 5},  // found by JsonHas, not by the getter
      {R"({"target_secs": null})", false, -1.0f, 5},
      {R"({"stamp": 1})", false, -1.0f, 5},
      {R"({"stamp": "true"})", false, -1.0f, 5},
      {R"({"num_retries": "7"})", false, -1.0f, 5},
      {R"({"NUM_RETRIES": 7, "STAMP": true})", false, -1.0f, 5},
  };
  for (const Case& c : cases) {
    // A fresh context per row matters: a shared one would carry the 0 of the Target_Secs row into
    // the rows without that key.
    kivo::RetargetContext context;
    if (c.params != nullptr) context.SetParams(kivo::JsonParse(c.params));
    EXPECT_EQ(context.Parse(kivo::SubmodelPack()), 0);
    const char* shown = c.params != nullptr ? c.params : "(none)";
    EXPECT_EQ(context.stamp, c.stamp) << shown;
    EXPECT_EQ(context.target_secs, c.target_secs) << shown;
    EXPECT_EQ(context.num_retries, c.num_retries) << shown;
  }
}

TEST(RetargetContextTest, StartValuesAndStampAccessors) {
  kivo::RetargetContext context;
  EXPECT_EQ(context.bar_length, -1);
  EXPECT_EQ(context.GetBeatPeriod(), -1.0f);
  EXPECT_EQ(context.analysis_sample_rate, 0);
  for (float t : {context.lag_threshold, context.timbre_threshold_40,
                  context.timbre_threshold_30, context.loudness_threshold})
    EXPECT_EQ(t, 0.0f);
  // The product is 0 when either dimension is, so the shape of an empty matrix is left open.
  for (const kivo::MatrixFloat* m :
       {&context.segment_loudness, &context.timbre_distance, &context.lag_strength})
    EXPECT_EQ(m->NumRows() * m->NumCols(), 0);
  EXPECT_TRUE(context.all_loops.empty());
  EXPECT_TRUE(context.loop_groups.empty());
  EXPECT_EQ(context.BeatSample(-1), -1);  // no stamps yet
  EXPECT_EQ(context.BeatSample(0), -1);

  context.beat_times = {0.5f, 1.25f, 2.0001f};
  context.downbeat_times = {0.5f};
  context.analysis_sample_rate = 44100;
  struct Case {
    int i;
    int sample;
  };
  // 2.0001 s at 44100 Hz is about 88204.4, truncated to 88204. Any negative index, -7 as well as
  // -1, takes the last beat, while 3 is just past the end.
  for (const Case& c :
       {Case{0, 22050}, Case{1, 55125}, Case{2, static_cast<int>(2.0001f * 44100.0f)},
        Case{-1, static_cast<int>(2.0001f * 44100.0f)}, Case{-7, 88204}, Case{3, -1},
        Case{1000, -1}}) {
    EXPECT_EQ(context.BeatSample(c.i), c.sample) << c.i;
  }
  // The new last beat gives about 4.4e34, finite in float but far beyond int, so the result
  // saturates.
  context.beat_times.push_back(1e30f);
  EXPECT_EQ(context.BeatSample(-1), 2147483647);

  std::unique_ptr<float[]> copy;
  int count = 0;
  context.GetStamps(&copy, &count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(copy[1], 1.25f);
  EXPECT_NE(copy.get(), context.GetStampData());
  EXPECT_EQ(context.GetDownbeatCount(), 1);
  EXPECT_EQ(context.GetDownbeatData()[0], 0.5f);
}

}  // namespace
