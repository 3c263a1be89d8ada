// Blocks of a single sample to the volume (203) and onset (201) handles, with
// the host's sample right after an unreadable page: a read before the host's
// array faults instead of going unseen (the rate converter is not built with
// the sanitizers).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "kivocore/kivo_core.h"

namespace {

// A page nothing may touch, followed by a readable page whose first float is
// the host's one-sample block.
class SampleAfterGuardPage {
 public:
  SampleAfterGuardPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    base_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED || mprotect(base_, page_, PROT_NONE) != 0) std::abort();
  }
  ~SampleAfterGuardPage() { munmap(base_, 2 * page_); }
  SampleAfterGuardPage(const SampleAfterGuardPage&) = delete;
  SampleAfterGuardPage& operator=(const SampleAfterGuardPage&) = delete;
  float* sample() { return reinterpret_cast<float*>(static_cast<char*>(base_) + page_); }

 private:
  size_t page_;
  void* base_;
};

int32_t FrameCount(KIVOCoreHandle handle) {
  property prop = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop), 0);
  int32_t frames = 0;
  if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
    for (int32_t f = 0; f < set->count; ++f) frames += set->features[f].frameCount;
  }
  KIVOCoreDestroyProperty(&prop);
  return frames;
}

TEST(ExtractorShortBlocks, SingleSamplesAfterAGuardPageAtEveryRate) {
  constexpr int kCalls = 4000;
  for (const int32_t identify : {KIVOCoreIdentify_Extractor_Volume, KIVOCoreIdentify_Extractor_Onset}) {
    for (const uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u}) {
      SCOPED_TRACE(std::to_string(identify) + " at " + std::to_string(rate));
      extractorCreateParameter format = {rate, 1};
      KIVOCoreHandle handle = nullptr;
      ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format), 0);
      SampleAfterGuardPage host;
      float* table[1] = {host.sample()};
      audioBuffer buffer = {1, 1, 0, table};
      audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
      int32_t frames = 0;
      for (int i = 0; i < kCalls; ++i) {
        *host.sample() = 0.5f * static_cast<float>(std::sin(0.1 * i));
        ASSERT_EQ(KIVOCoreProcess(handle, &block, nullptr), 0);
        if (i % 500 == 499) frames += FrameCount(handle);
      }
      // The volume handle reports every 20 ms of input, single samples or not.
      if (identify == KIVOCoreIdentify_Extractor_Volume) {
        EXPECT_EQ(frames, static_cast<int32_t>(std::floor(kCalls * 16000.0 / rate) / 320));
      }
      KIVOCoreDestroyHandle(handle);
    }
  }
}

}  // namespace
