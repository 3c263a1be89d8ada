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

std::atomic<int> g_lines{0};
void countLine(const char*, int) { ++g_lines; }

constexpr int32_t kIdentifies[] = {KIVOCoreIdentify_TimeScaler, KIVOCoreIdentify_Effect_AGC,
                                   KIVOCoreIdentify_Extractor_Onset,
                                   KIVOCoreIdentify_Extractor_Volume,
                                   KIVOCoreIdentify_Extractor_Loudness};

// Every kind created on four threads at once, each thread walking the kinds
// from its own start, so different kinds are created at the same moment as
// well as the same kind; answers the number of failed rounds.
int CreateOnFourThreads() {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t k = 0; k < std::size(kIdentifies); ++k) {
          const size_t at = (k + static_cast<size_t>(t)) % std::size(kIdentifies);
          const int32_t identify = kIdentifies[at];
          if (!CreateUseDestroy(identify)) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures.load();
}

// With a host callback, the print-log's lines of every thread (the version
// text of each creation) go through the logger to the callback as well.
TEST(HandleCreationThreads, EveryKindCreatedOnFourThreadsWithAHostCallback) {
  g_lines = 0;
  ASSERT_EQ(KIVOCoreLogConfig(countLine), 0);
  EXPECT_EQ(CreateOnFourThreads(), 0);
  KIVOCoreLogConfig(nullptr);
  EXPECT_GE(g_lines.load(), 4 * 5 * static_cast<int>(std::size(kIdentifies)) * 2);
}

TEST(HandleCreationThreads, EveryKindCreatedOnFourThreadsAtOnce) {
  EXPECT_EQ(CreateOnFourThreads(), 0);
}

}  // namespace
