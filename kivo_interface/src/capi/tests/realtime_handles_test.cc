// Every handle kind that processes host blocks in real time, driven through
// the C interface with random block lengths: after the first block (the
// largest the host will send), no process call allocates. The host's samples
// sit against guard pages, so a read past a channel faults even inside code
// the sanitizers do not see.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/guarded_buffer.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr uint32_t kLargestBlock = 2048;

struct Kind {
  int32_t identify;
  uint32_t rate;
  uint32_t channels;
};

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  return std::to_string(info.param.identify) + "_" + std::to_string(info.param.rate) + "Hz_" +
         std::to_string(info.param.channels) + "ch";
}

// Planar host audio, each channel (and the channel table) against a guard
// page; views of any length up to the allocated one end at the guard.
class GuardedAudio {
 public:
  GuardedAudio(uint32_t channels, uint32_t samples) : table_(channels), samples_(samples) {
    for (uint32_t c = 0; c < channels; ++c) {
      channels_.push_back(std::make_unique<kivo_test::GuardedArray<float>>(samples));
    }
  }
  // A buffer of the last n samples of each channel, filled with a tone.
  audioBuffer* view(uint32_t n, uint64_t at, uint32_t rate) {
    for (uint32_t c = 0; c < table_.size(); ++c) {
      float* last = channels_[c]->data() + (samples_ - n);
      for (uint32_t i = 0; i < n; ++i) {
        last[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * (at + i) / rate));
      }
      table_[c] = last;
    }
    buffer_ = {static_cast<uint32_t>(table_.size()), n, 0, table_.data()};
    return &buffer_;
  }

 private:
  std::vector<std::unique_ptr<kivo_test::GuardedArray<float>>> channels_;
  std::vector<float*> table_;
  uint32_t samples_;
  audioBuffer buffer_{};
};

class RealtimeHandles : public testing::TestWithParam<Kind> {};

TEST_P(RealtimeHandles, NoProcessCallAllocatesAfterTheFirst) {
  const Kind kind = GetParam();
  KIVOCoreHandle handle = nullptr;
  extractorCreateParameter format = {kind.rate, kind.channels};  // the effects' record has this layout
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kind.identify, &format), 0);
  GuardedAudio in(kind.channels, kLargestBlock), out(kind.channels, kLargestBlock);

  std::mt19937 random(5050);
  std::uniform_int_distribution<uint32_t> length(1, kLargestBlock);
  const bool extractor = kind.identify >= 200 && kind.identify <= 211;
  uint64_t at = 0;
  size_t allocations = 0;
  size_t unexpectedReadAllocations = 0;
  for (int call = 0; call < 200; ++call) {
    const uint32_t n = call == 0 ? kLargestBlock : length(random);
    audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, in.view(n, at, kind.rate)};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, out.view(n, 0, kind.rate)};
    kivo_test::AllocationCounter counter;
    const int32_t status = KIVOCoreProcess(handle, &input, &output);
    const size_t made = counter.stop();
    ASSERT_EQ(status, 0) << "call " << call << ", block " << n;
    if (call > 0) allocations += made;
    at += n;
    if (!extractor) continue;
    // Reading the frame features makes only the result arrays the host
    // releases: one for the set, one per feature, one per frame.
    property prop = {0, 0, 0, nullptr, 0};
    kivo_test::AllocationCounter readCounter;
    ASSERT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop), 0);
    const size_t readMade = readCounter.stop();
    size_t hostArrays = 0;
    if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
      hostArrays = set->count > 0 ? 1 : 0;
      for (int32_t f = 0; f < set->count; ++f) hostArrays += 1 + set->features[f].frameCount;
    }
    if (call > 0 && readMade > hostArrays + 1) unexpectedReadAllocations += readMade - hostArrays - 1;
    KIVOCoreDestroyProperty(&prop);
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(unexpectedReadAllocations, 0u);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

// The time scaler allocates the output it hands over (the buffer record,
// its channel table and one array per channel) and nothing else.
TEST(TimeScalerHandleAllocations, OnlyTheOutputBlockIsAllocatedAfterTheFirstCall) {
  constexpr uint32_t kRate = 44100, kChannels = 2;
  KIVOCoreHandle handle = nullptr;
  audioTimeScalerCreateParameter format = {kRate, kChannels};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeScaler, &format), 0);
  float alpha = 1.5f;
  property prop = {KIVOCoreDataType_Float, KIVOCorePropertyId_TimeScaler, 0, &alpha, sizeof alpha};
  ASSERT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_TimeScaler, &prop), 0);
  GuardedAudio in(kChannels, kLargestBlock);
  std::mt19937 random(400);
  std::uniform_int_distribution<uint32_t> length(1, kLargestBlock);
  size_t beyondOutput = 0;
  for (int call = 0; call < 400; ++call) {
    const uint32_t n = call == 0 ? kLargestBlock : length(random);
    audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, in.view(n, 0, kRate)};
    audioBlock output = {0, 0, nullptr};
    kivo_test::AllocationCounter counter;
    const int32_t status = KIVOCoreProcess(handle, &input, &output);
    const size_t made = counter.stop();
    ASSERT_EQ(status, 0) << "call " << call << ", block " << n;
    ASSERT_EQ(static_cast<const audioBuffer*>(output.data)->numSamples,
              static_cast<uint32_t>(std::lround(n * 1.5)));
    const size_t handedOver = 2 + kChannels;
    if (call > 0 && made > handedOver) beyondOutput += made - handedOver;
    KIVOCoreDestroyAudioBlock(&output);
  }
  EXPECT_EQ(beyondOutput, 0u);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

class EchoHandles : public testing::TestWithParam<Kind> {};

// The echo handles take a microphone and a reference block together; every
// buffer is sized at creation for every block length up to the largest and
// for the channel count, so not even the first call allocates.
TEST_P(EchoHandles, NoProcessCallAllocates) {
  const Kind kind = GetParam();
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {kind.rate, kind.channels};
  executorContextCreateParameter withoutModel = {static_cast<int32_t>(kind.rate),
                                                 static_cast<int32_t>(kLargestBlock), nullptr, 0,
                                                 static_cast<int32_t>(kind.channels)};
  void* parameter = kind.identify == KIVOCoreIdentify_Effect_AECMicSelection
                        ? static_cast<void*>(&withoutModel)
                        : static_cast<void*>(&format);
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kind.identify, parameter), 0);
  GuardedAudio microphone(kind.channels, kLargestBlock), reference(kind.channels, kLargestBlock),
      out(kind.channels, kLargestBlock);
  std::mt19937 random(3003);
  std::uniform_int_distribution<uint32_t> length(1, kLargestBlock);
  uint64_t at = 0;
  size_t allocations = 0;
  for (int call = 0; call < 400; ++call) {
    const uint32_t n = call == 0 ? kLargestBlock : length(random);
    echoInputBuffers echo = {reference.view(n, at, kind.rate), microphone.view(n, at, kind.rate)};
    audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, out.view(n, 0, kind.rate)};
    kivo_test::AllocationCounter counter;
    const int32_t status = KIVOCoreProcess(handle, &input, &output);
    allocations += counter.stop();
    ASSERT_EQ(status, 0) << "call " << call << ", block " << n;
    at += n;
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, EchoHandles,
                         testing::Values(Kind{KIVOCoreIdentify_Effect_AEC, 16000, 1},
                                         Kind{KIVOCoreIdentify_Effect_AEC, 48000, 2},
                                         Kind{KIVOCoreIdentify_Effect_AECMicSelection, 44100, 1},
                                         Kind{KIVOCoreIdentify_Effect_AECMicSelection, 16000, 2}),
                         KindName);

INSTANTIATE_TEST_SUITE_P(
    EveryKind, RealtimeHandles,
    testing::Values(Kind{KIVOCoreIdentify_Extractor_F0, 16000, 1},
                    Kind{KIVOCoreIdentify_Extractor_F0, 44100, 2},
                    Kind{KIVOCoreIdentify_Extractor_Onset, 16000, 1},
                    Kind{KIVOCoreIdentify_Extractor_Onset, 44100, 2},
                    Kind{KIVOCoreIdentify_Extractor_Volume, 16000, 1},
                    Kind{KIVOCoreIdentify_Extractor_Volume, 48000, 2},
                    Kind{KIVOCoreIdentify_Extractor_Loudness, 48000, 2},
                    Kind{KIVOCoreIdentify_Effect_AGC, 16000, 1},
                    Kind{KIVOCoreIdentify_Effect_AGC, 48000, 2}),
    KindName);

}  // namespace
