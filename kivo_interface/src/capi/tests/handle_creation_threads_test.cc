// Handles created, used and destroyed on several threads at once: every
// registry that creation touches (the non-realtime factory counts, the effect
// and extractor tables, the log, the table of live handles) must stay
// consistent. Run under ThreadSanitizer by the suites named "Threads".
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kivocore/kivo_core.h"

namespace {

// Creates a handle of the identify, processes one block where the kind
// processes host blocks, and destroys it; answers whether every step
// succeeded.
bool CreateUseDestroy(int32_t identify) {
  std::vector<float> samples(441, 0.1f);
  float* channels[] = {samples.data()};
  audioBuffer buffer = {1, 441, 0, channels};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  std::vector<float> outSamples(441);
  float* outChannels[] = {outSamples.data()};
  audioBuffer outBuffer = {1, 441, 0, outChannels};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};

  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {44100, 1};  // same layout as the extractor and scaler records
  if (KIVOCoreCreateHandleByIdentify(&handle, identify, &format) != 0) return false;
  int32_t status = KIVOCoreProcess(handle, &input, &output);
  if (identify == KIVOCoreIdentify_TimeScaler) KIVOCoreDestroyAudioBlock(&output);
  status |= KIVOCoreDestroyHandle(handle);
  return status == 0;
}

TEST(HandleCreationThreads, EveryKindCreatedOnFourThreadsAtOnce) {
  const int32_t identifies[] = {KIVOCoreIdentify_TimeScaler, KIVOCoreIdentify_Effect_AGC,
                                KIVOCoreIdentify_Extractor_Onset, KIVOCoreIdentify_Extractor_Volume,
                                KIVOCoreIdentify_Extractor_Loudness};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t k = 0; k < std::size(identifies); ++k) {
          // Each thread walks the kinds from its own start, so different kinds
          // are created at the same moment as well as the same kind.
          const int32_t identify = identifies[(k + static_cast<size_t>(t)) % std::size(identifies)];
          if (!CreateUseDestroy(identify)) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
