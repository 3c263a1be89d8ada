/*
 * Drives the plain effect functions against a small local effect whose results are easy to
 * predict, so no real algorithm is needed. The fixture puts that effect straight into a handle,
 * bypassing the factory, and only the creation test asks the factory for a name. A log capture
 * lives as long as the fixture, so the tests can check which calls log and which stay silent.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_effect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;

// Doubles every sample in place; answers the samples per channel.
class DoublingEffect : public ostrel::Effect {
 public:
  const char* getName() override { return "doubling"; }
  void reset() override { ++resets; }
  int32_t process(std::vector<ostrel::Bus>& buses) override {
    // at() throws when no bus arrives, so a wrapper that passed an empty list would fail the test
    // instead of reading past the vector.
    ostrel::AudioBuffer& buffer = *buses.at(0).audio_buffer;
    for (int c = 0; c < buffer.getNumChannels(); ++c) {
      auto channel = buffer.getChannel(c);
      for (int i = 0; i < buffer.getNumSamples(); ++i) channel[i] *= 2.0f;
    }
    return buffer.getNumSamples();
  }
  int resets = 0;
  // Built on parameters_ under the name "gain", which lets the parameter functions find it.
  // process does not read it, so setting gain to 3 would still double the samples.
  ostrel::Parameter gain_{parameters_, "gain", 1.0f};
};

// The handle owns the effect through its shared_ptr; effect_ is only a second look at the same
// object and is valid until the handle is destroyed.
class OstrelEffectTest : public ::testing::Test {
 protected:
  DoublingEffect* effect_ = new DoublingEffect;
  // Members are initialised in declaration order, so effect_ must stay declared before handle_.
  ostrel_effect_t* handle_ = new ostrel_effect_t(effect_);
  PrintLogCapture log_;

  // The destructor body runs before the members are destroyed, so the capture still exists while
  // the handle is deleted.
  ~OstrelEffectTest() override { ostrel_effect_destroy(&handle_); }
};

TEST_F(OstrelEffectTest, CreationGoesThroughTheFactory) {
  // Starting from a non-null pointer shows that the failed creation really writes null. The old
  // handle is not deleted by this; handle_ still refers to it.
  ostrel_effect_t* made = handle_;
  ostrel_effect_create(&made, "no_such_effect", 44100, 2);
  EXPECT_EQ(made, nullptr);
  made = handle_;
  ostrel_effect_create(&made, nullptr, 44100, 2);
  ostrel_effect_create(nullptr, "aec", 44100, 2);
  EXPECT_EQ(made, handle_);
  // Both lines come from the unknown name; the calls with a null name and a null out add none.
  EXPECT_EQ(
      PrintLogCapture::Texts(),
      (std::vector<std::string>{"[ostrel_business_brovane_open] effect name is no_such_effect\n",
                                "no_such_effect has no matching effect factory"}));
}

TEST_F(OstrelEffectTest, ProcessesPlanarAndInterleavedInPlace) {
  float left[3] = {1, 2, 3}, right[3] = {4, 5, 6};
  float* planar[2] = {left, right};
  // The answer is the samples per channel, 3, not the 6 samples held in both arrays.
  EXPECT_EQ(ostrel_effect_process_planar(handle_, planar, 2, 3), 3);
  EXPECT_EQ(right[2], 12.0f);
  float interleaved[4] = {1, 2, 3, 4};
  EXPECT_EQ(ostrel_effect_process_interleave(handle_, interleaved, 2, 2), 2);
  // Frame 1 of channel 1 sits at index 1 * 2 + 1 = 3, so the value 4 must come back there as 8.
  EXPECT_EQ(interleaved[3], 8.0f);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());
}

TEST_F(OstrelEffectTest, MissingSamplesAndInvalidHandles) {
  float left[3] = {1, 2, 3};
  float* second_missing[2] = {left, nullptr};
  EXPECT_EQ(ostrel_effect_process_planar(handle_, second_missing, 2, 3), -2);
  // The first channel was usable, yet it is unchanged: the whole table is checked before the
  // effect runs.
  EXPECT_EQ(left[0], 1.0f);
  EXPECT_EQ(ostrel_effect_process_planar(handle_, nullptr, 2, 3), -2);
  EXPECT_EQ(ostrel_effect_process_interleave(handle_, nullptr, 2, 3), -2);
  // The array has two entries, so the channel count has to be refused before the entries are read.
  // The log line about 33 channels, not about planar_data[1], confirms that order.
  EXPECT_EQ(ostrel_effect_process_planar(handle_, second_missing, 33, 3), -2);
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{
                "[ostrel_effect_process_planar] planar_data[1] == nullptr",
                "[ostrel_effect_process_planar] planar_data == nullptr",
                "[ostrel_effect_process_interleave] interleave_data == nullptr",
                "[ostrel_effect_process_planar] 33 channels of 3 samples cannot form a bus"}));
  for (const auto& line : PrintLogCapture::Lines()) EXPECT_EQ(line.level, 6);

  // Drops the lines of the refusals above, so the final check covers only the invalid handles.
  PrintLogCapture::Clear();
  // A handle that is not null but holds no effect; it must behave like a null one.
  ostrel_effect_t empty;
  for (ostrel_effect_t* invalid : {static_cast<ostrel_effect_t*>(nullptr), &empty}) {
    // The array is bad as well, so -1 instead of -2 shows that the handle is checked first.
    EXPECT_EQ(ostrel_effect_process_planar(invalid, second_missing, 2, 3), -1);
    EXPECT_EQ(ostrel_effect_process_interleave(invalid, left, 1, 3), -1);
    EXPECT_EQ(ostrel_effect_get_name(invalid), nullptr);
    EXPECT_EQ(ostrel_effect_get_chunk_size(invalid), 0u);
    EXPECT_EQ(ostrel_effect_get_latency(invalid), 0);
    EXPECT_EQ(ostrel_effect_get_block_size(invalid), 0);
    EXPECT_FALSE(ostrel_effect_get_flag(invalid));
    EXPECT_EQ(ostrel_effect_get_res_root(invalid), nullptr);
    size_t size = 4;
    ostrel_effect_get_chunk(invalid, left, &size);
    EXPECT_EQ(size, 0u);
    float value = 7.0f;
    ostrel_effect_get_parameter(invalid, "gain", &value);
    EXPECT_EQ(value, 7.0f);
    ostrel_effect_reset(invalid);
    ostrel_effect_set_parameter(invalid, "gain", 2.0f);
  }
  ostrel_effect_t* none = nullptr;
  ostrel_effect_destroy(&none);
  ostrel_effect_destroy(nullptr);
  EXPECT_TRUE(PrintLogCapture::Lines().empty());
}

TEST_F(OstrelEffectTest, ParametersChunksAndSettings) {
  EXPECT_STREQ(ostrel_effect_get_name(handle_), "doubling");
  float value = 0.0f;
  ostrel_effect_set_parameter(handle_, "gain", 3.0f);
  ostrel_effect_get_parameter(handle_, "gain", &value);
  EXPECT_EQ(value, 3.0f);
  value = 7.0f;
  ostrel_effect_get_parameter(handle_, "mix", &value);
  EXPECT_EQ(value, 7.0f);
  EXPECT_EQ(PrintLogCapture::Texts(),
            std::vector<std::string>{"[ostrel_effect_get_parameter] Invalid parameter name: mix"});

  EXPECT_EQ(ostrel_effect_get_chunk_size(handle_), 0u);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  size_t size = sizeof buffer;
  // The effect's chunk is empty, so min(4, 0) = 0 bytes are copied and the buffer keeps its 'x'.
  ostrel_effect_get_chunk(handle_, buffer, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], 'x');
  ostrel_effect_set_chunk(handle_, buffer, sizeof buffer);

  ostrel_effect_reset(handle_);
  EXPECT_EQ(effect_->resets, 1);
  char* root = ostrel_effect_get_res_root(handle_);
  ASSERT_NE(root, nullptr);
  // An unset root is an empty string and not null, since null stands for an invalid handle.
  EXPECT_STREQ(root, "");
  std::free(root);
  ostrel_effect_set_res_root(handle_, "/models");
  root = ostrel_effect_get_res_root(handle_);
  EXPECT_STREQ(root, "/models");
  std::free(root);
  // Compared with the effect's own getters, so the test does not depend on the base class
  // defaults.
  EXPECT_EQ(ostrel_effect_get_latency(handle_), effect_->getLatency());
  EXPECT_EQ(ostrel_effect_get_block_size(handle_), effect_->getBlockSize());
  ostrel_effect_set_flag(handle_, true);
  EXPECT_EQ(ostrel_effect_get_flag(handle_), effect_->getFlag());
}

}  // namespace
