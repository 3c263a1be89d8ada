/*
 * Checks the C interface's record validators with hand-built records, pairing valid ones with
 * variants that have a single field spoiled, and with null. The last test puts a buffer together
 * from host arrays and hands it to the one call that releases it.
 */
#include "kivo_interface/src/capi/record_checks.h"

#include <gtest/gtest.h>

#include "kivo_interface/src/capi/host_memory.h"

namespace kivocore {
namespace capi {
namespace {

// Type and data must match and be present, but the count only has to be non-zero: 7 and 0xFFFFFFFF
// both pass, so it must not be used as a trusted array length.
TEST(RecordChecksTest, BlockCheck) {
  float samples[4] = {};
  float* channels[1] = {samples};
  audioBuffer buffer = {1, 4, 0, channels};
  const struct {
    audioBlock block;
    int32_t expected;
    bool valid;
  } cases[] = {
      {{50, 1, &buffer}, 50, true},  {{50, 0, &buffer}, 50, false},
      {{50, 1, nullptr}, 50, false}, {{450, 1, &buffer}, 50, false},
      {{50, 7, &buffer}, 50, true},  {{50, 0xFFFFFFFFu, &buffer}, 50, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidBlock(&c.block, c.expected), c.valid)
        << c.block.dataType << "/" << c.block.count;
  }
  EXPECT_FALSE(isValidBlock(nullptr, 50));
}

// The good buffer has a null channel table and still passes, so a true verdict covers the two
// counts only and says nothing about the data.
TEST(RecordChecksTest, BufferCheck) {
  audioBuffer good = {2, 480, 0, nullptr};
  audioBuffer noChannels = {0, 480, 0, nullptr};
  audioBuffer noSamples = {2, 0, 0, nullptr};
  EXPECT_TRUE(isValidBuffer(&good));
  EXPECT_FALSE(isValidBuffer(&noChannels));
  EXPECT_FALSE(isValidBuffer(&noSamples));
  EXPECT_FALSE(isValidBuffer(nullptr));
}

// Zero rate and zero block size pass here while negative values fail; a runner that needs more
// must refuse them itself.
TEST(RecordChecksTest, ExecutorContextParameterCheck) {
  const char model[1] = {0};
  const struct {
    executorContextCreateParameter p;
    bool valid;
  } cases[] = {
      {{16000, 512, model, 1, 1}, true}, {{0, 0, model, 1, 1}, true},
      {{16000, 512, model, 0, 1}, false}, {{-1, 512, model, 1, 1}, false},
      {{16000, -1, model, 1, 1}, false}, {{16000, 512, nullptr, 1, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidExecutorContextParameter(&c.p), c.valid)
        << c.p.sampleRate << "/" << c.p.maxBlockSize << "/" << c.p.modelBufferSize;
  }
  EXPECT_FALSE(isValidExecutorContextParameter(nullptr));
  EXPECT_TRUE(isNullPointer(nullptr, "x"));
  EXPECT_FALSE(isNullPointer(model, "x"));
}

// Leak detection checks that every array is freed.
TEST(RecordChecksTest, ReleaseAudioBufferFreesChannelsTableAndRecord) {
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->numChannels = 2;
  buffer->numSamples = 16;
  buffer->data = newHostArray<float*>(2);
  buffer->data[0] = newHostArray<float>(16);
  buffer->data[1] = newHostArray<float>(16);
  EXPECT_EQ(releaseAudioBuffer(buffer), 0);
  // Releasing null reports success.
  EXPECT_EQ(releaseAudioBuffer(nullptr), 0);
}

}  // namespace
}  // namespace capi
}  // namespace kivocore
