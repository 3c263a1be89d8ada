/*
 * Exercises the non-realtime handle functions on a real time scaler with two channels at 44100.
 * The fixture creates one handle per test and supplies constant signals of opposite sign, which
 * make swapped or missing channels visible in the output. Expected codes come from two layers, the
 * wrapper and the effect, and the captured log helps to tell them apart.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_nrt_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_factory_registry.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;

class OstrelNrtEffectTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use handle_
  // without checking it.
  void SetUp() override { ASSERT_EQ(ostrel_nrt_effect_create(&handle_, 0, 44100, 2), 0); }
  // Also runs after a failed SetUp; destroying a null handle then only answers -1.
  void TearDown() override { ostrel_nrt_effect_destroy(&handle_); }

  ostrel_nrt_effect_t* handle_ = nullptr;
  std::vector<float> left_ = std::vector<float>(4096, 0.25f);
  std::vector<float> right_ = std::vector<float>(4096, -0.25f);
  // Points into the two vectors, so it must be declared after them and they must not be resized
  // during a test.
  float* channels_[2] = {left_.data(), right_.data()};
  PrintLogCapture log_;
};

TEST_F(OstrelNrtEffectTest, CreationByType) {
  // The registry is shared by the whole process and other tests add to its count, so only the
  // difference is compared.
  const uint64_t before = NonRealtimeFactoryRegistry::instance()["nrt-timescaler"];
  // Starts as the fixture's handle so that the inequality below proves a new one was written.
  ostrel_nrt_effect_t* other = handle_;
  EXPECT_EQ(ostrel_nrt_effect_create(&other, 0, 48000, 1), 0);
  ASSERT_NE(other, handle_);
  EXPECT_STREQ(other->effect->getName(), "nrt-timescaler");
  EXPECT_EQ(ostrel_nrt_effect_destroy(&other), 0);
  EXPECT_EQ(other, nullptr);
  // One creation adds one; destroying the handle does not take it back.
  EXPECT_EQ(NonRealtimeFactoryRegistry::instance()["nrt-timescaler"], before + 1);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());

  // Refusals leave the out handle as it was.
  ostrel_nrt_effect_t* untouched = handle_;
  // Type 1 gets the factory that makes nothing, while the next two reach the time scaler, whose
  // constructor throws on the zero rate or channel count.
  EXPECT_EQ(ostrel_nrt_effect_create(&untouched, 1, 44100, 2), -1);
  EXPECT_EQ(ostrel_nrt_effect_create(&untouched, 0, 0, 2), -1);
  EXPECT_EQ(ostrel_nrt_effect_create(&untouched, 0, 44100, 0), -1);
  EXPECT_EQ(ostrel_nrt_effect_create(nullptr, 0, 44100, 2), -1);
  EXPECT_EQ(untouched, handle_);
  // Four refusals but three lines: a null out is refused silently.
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{
                "Cannot create non-realtime effect because of invalid type",
                "Cannot create non-realtime effect: Error at AETimeScaler::Impl - samplerate=0, "
                "channels=2\n",
                "Cannot create non-realtime effect: Error at AETimeScaler::Impl - "
                "samplerate=44100, channels=0\n"}));
  for (const auto& line : PrintLogCapture::Lines()) EXPECT_EQ(line.level, 6);
}

TEST_F(OstrelNrtEffectTest, EveryFunctionRefusesANullHandle) {
  // The sevens are markers that must survive, since a refused call writes no result.
  size_t count = 7;
  float value = 7.0f;
  ostrel_nrt_effect_t* none = nullptr;
  EXPECT_EQ(ostrel_nrt_effect_destroy(&none), -1);
  EXPECT_EQ(ostrel_nrt_effect_destroy(nullptr), -1);
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(nullptr, "alpha", &value), -1);
  EXPECT_EQ(ostrel_nrt_effect_set_parameter(nullptr, "alpha", 1.5f), -1);
  EXPECT_EQ(ostrel_nrt_effect_process(nullptr, channels_, false, 2, 1024), -1);
  EXPECT_EQ(ostrel_nrt_effect_fetch(nullptr, channels_, 2, 1024), -1);
  EXPECT_EQ(ostrel_nrt_effect_query_a(nullptr, &count), -1);
  EXPECT_EQ(ostrel_nrt_effect_query_b(nullptr, &count), -1);
  EXPECT_EQ(ostrel_nrt_effect_query_c(nullptr, &count), -1);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(value, 7.0f);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());
}

TEST_F(OstrelNrtEffectTest, Parameters) {
  float value = 0.0f;
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, "alpha", &value), 0);
  EXPECT_EQ(value, 1.0f);
  EXPECT_EQ(ostrel_nrt_effect_set_parameter(handle_, "alpha", 1.5f), 0);
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, "alpha", &value), 0);
  EXPECT_EQ(value, 1.5f);
  EXPECT_EQ(ostrel_nrt_effect_set_parameter(handle_, "beta", 2.0f), 0);  // ignored
  EXPECT_TRUE(PrintLogCapture::Lines().empty());

  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, "beta", &value), -2);
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, nullptr, &value), -2);
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, "alpha", nullptr), -2);
  // The unknown name and both null arguments share one failure path, hence three identical lines.
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>(3, "Error: cannot get float parameter"));

  // Factors the time scaler cannot work with are refused and leave 1.5.
  for (float alpha : {5.0f, 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    // Each refused factor leaves 1.5 stored, and the mismatch with the requested value produces
    // the -2. NaN is caught the same way, because the stored 1.5 is not NaN.
    EXPECT_EQ(ostrel_nrt_effect_set_parameter(handle_, "alpha", alpha), -2) << alpha;
  }
  EXPECT_EQ(ostrel_nrt_effect_set_parameter(handle_, nullptr, 1.0f), -2);
  EXPECT_EQ(ostrel_nrt_effect_get_parameter(handle_, "alpha", &value), 0);
  EXPECT_EQ(value, 1.5f);
}

TEST_F(OstrelNrtEffectTest, ProcessQueryAndFetch) {
  size_t block = 0, ready = 9, latency = 0;
  EXPECT_EQ(ostrel_nrt_effect_query_a(handle_, &block), 0);
  EXPECT_EQ(ostrel_nrt_effect_query_b(handle_, &ready), 0);
  EXPECT_EQ(ostrel_nrt_effect_query_c(handle_, &latency), 0);
  EXPECT_EQ(block, 1024u);
  EXPECT_EQ(ready, 0u);
  // Three blocks of 1024 input frames.
  EXPECT_EQ(latency, 3072u);
  EXPECT_EQ(ostrel_nrt_effect_query_a(handle_, nullptr), -2);

  // The effect's own codes pass through.
  EXPECT_EQ(ostrel_nrt_effect_process(handle_, channels_, false, 2, 1000), -3);
  // This -2 comes from the effect, which was made for two channels. The wrapper accepts one
  // channel, so nothing is logged and the last check of this test still holds.
  EXPECT_EQ(ostrel_nrt_effect_process(handle_, channels_, false, 1, 1024), -2);
  ASSERT_EQ(ostrel_nrt_effect_process(handle_, channels_, false, 2, 4096), 0);
  ASSERT_EQ(ostrel_nrt_effect_query_b(handle_, &ready), 0);
  EXPECT_EQ(ready, 0u);  // a first call that only filled the frame: held back
  float* later[2] = {left_.data(), right_.data()};
  // One more block after the first 4096 frames releases exactly one block of output.
  ASSERT_EQ(ostrel_nrt_effect_process(handle_, later, false, 2, 1024), 0);
  ASSERT_EQ(ostrel_nrt_effect_query_b(handle_, &ready), 0);
  ASSERT_EQ(ready, 1024u);
  std::vector<float> l(1024), r(1024);
  float* out[2] = {l.data(), r.data()};
  // A fetch of any size other than what is ready here is refused without consuming it: the next
  // call still gets all 1024 frames.
  EXPECT_EQ(ostrel_nrt_effect_fetch(handle_, out, 2, 1023), -3);
  EXPECT_EQ(ostrel_nrt_effect_fetch(handle_, out, 2, 1024), 1024);
  // Alpha is at its default of 1, so a constant input should come out at the same level. The
  // opposite signs would reveal exchanged channels.
  EXPECT_NEAR(l[512], 0.25f, 1e-4f);
  EXPECT_NEAR(r[512], -0.25f, 1e-4f);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());
}

TEST_F(OstrelNrtEffectTest, ArraysThatCannotFormABusAreRefused) {
  float* second_missing[2] = {left_.data(), nullptr};
  // Each row breaks one condition. The row with 33 channels passes an array of two entries, so it
  // relies on the counts being checked before the pointers are read.
  const struct {
    float** planar;
    int32_t channels, frames;
    const char* line;
  } cases[] = {
      {nullptr, 2, 1024, "[ostrel_nrt_effect_process] planar_data == nullptr"},
      {second_missing, 2, 1024, "[ostrel_nrt_effect_process] planar_data[1] == nullptr"},
      {channels_, -1, 1024,
       "[ostrel_nrt_effect_process] -1 channels of 1024 frames cannot form a bus"},
      {channels_, 33, 1024,
       "[ostrel_nrt_effect_process] 33 channels of 1024 frames cannot form a bus"},
      {channels_, 2, -1024,
       "[ostrel_nrt_effect_process] 2 channels of -1024 frames cannot form a bus"},
  };
  for (const auto& c : cases) {
    // The texts accumulate, so each case starts from an empty log to compare with its single line.
    PrintLogCapture::Clear();
    EXPECT_EQ(ostrel_nrt_effect_process(handle_, c.planar, false, c.channels, c.frames), -2);
    EXPECT_EQ(PrintLogCapture::Texts(), std::vector<std::string>{c.line});
  }
  PrintLogCapture::Clear();
  // A null table is refused even for zero frames, and the line names fetch because each caller
  // passes its own function name.
  EXPECT_EQ(ostrel_nrt_effect_fetch(handle_, nullptr, 2, 0), -2);
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>{"[ostrel_nrt_effect_fetch] planar_data == nullptr"});
}

}  // namespace
