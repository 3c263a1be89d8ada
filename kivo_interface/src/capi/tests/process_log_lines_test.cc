// Lines logged inside KIVOCoreProcess reach the host's callback off the
// audio thread: the echo canceller's delay change (identify 300) and a
// refused block are queued without allocating, never run the callback on
// the thread that processes, and arrive with the next call that is not a
// process call, on that call's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivocore/kivo_core.h"

namespace {

// Each thread has its own copy, and only the test's audio lambda sets it, so the callback can tell
// which kind of thread it is running on.
thread_local bool t_audioThread = false;
// Atomic because the callback bumps it before taking the mutex, on whichever thread it runs.
std::atomic<int> g_onAudioThread{0};
std::mutex g_mutex;
std::vector<std::string> g_lines;

void countingCallback(const char* line, int /*level*/) {
  if (t_audioThread) g_onAudioThread.fetch_add(1);
  std::lock_guard<std::mutex> guard(g_mutex);
  g_lines.emplace_back(line);
}

// Installs the counting callback for the test's life.
class ProcessLogLines : public ::testing::Test {
 protected:
  ProcessLogLines() {
    KIVOCoreLogConfig(countingCallback);
    // The recorded lines are globals that outlive a test, so each test starts by dropping what an
    // earlier one left.
    clear();
  }
  ~ProcessLogLines() override { KIVOCoreLogConfig(nullptr); }
  static void clear() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.clear();
    g_onAudioThread = 0;
  }
  static int linesHolding(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_mutex);
    int n = 0;
    // Counts lines that contain the text, not occurrences: a line holding it twice adds one.
    for (const std::string& line : g_lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// Repeatable noise within +/-0.3: the seed wraps modulo 2^32, is read as signed and scaled by
// 2^31, so equal seeds give equal signals.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.3f * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
  }
  return x;
}

TEST_F(ProcessLogLines, TheEchoCancellersDelayLineArrivesAfterTheAudioThreadsCalls) {
  constexpr uint32_t kRate = 16000, kBlock = 160, kDelay = 800;  // 50 ms
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {kRate, 1};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AEC, &format), 0);
  clear();  // the creation's own lines

  const std::vector<float> far = noise(2 * kRate, 11);
  size_t allocations = 0;
  std::thread audio([&] {
    t_audioThread = true;
    std::vector<float> ref(kBlock), mic(kBlock);
    float* refData[] = {ref.data()};
    float* micData[] = {mic.data()};
    audioBuffer refBuffer = {1, kBlock, 0, refData};
    audioBuffer micBuffer = {1, kBlock, 0, micData};
    echoInputBuffers echo = {&refBuffer, &micBuffer};
    audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
    // The output is the microphone buffer itself, overwritten in place, so the loop refills it
    // before each call.
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &micBuffer};
    for (size_t at = 0; at + kBlock <= far.size(); at += kBlock) {
      for (uint32_t i = 0; i < kBlock; ++i) {
        ref[i] = far[at + i];
        // The echo is the far signal at half level, 800 samples late. The first five blocks are
        // silent, and the test on kDelay keeps the unsigned index from wrapping: at 800 it reads
        // far[0].
        mic[i] = at + i >= kDelay ? 0.5f * far[at + i - kDelay] : 0.0f;
      }
      kivo_test::AllocationCounter counter;
      // A failed ASSERT leaves only this lambda; the test body still joins and goes on.
      ASSERT_EQ(KIVOCoreProcess(handle, &input, &output), 0);
      // The first call may allocate; every later one must not.
      if (at > 0) allocations += counter.stop();
    }
  });
  // The join also makes the plain allocation count safe to read here.
  audio.join();
  EXPECT_EQ(g_onAudioThread.load(), 0);
  EXPECT_EQ(allocations, 0u) << "the delay line is queued without allocating";
  EXPECT_EQ(linesHolding("[AEC] tde: Delay changed to"), 0) << "not before another call";

  // Destroying the handle is the first call since clear() that is not a process call, so it
  // delivers the queued line, on this unflagged thread.
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  EXPECT_GE(linesHolding("[AEC] tde: Delay changed to"), 1);
  EXPECT_EQ(g_onAudioThread.load(), 0);
}

TEST_F(ProcessLogLines, ARefusedBlocksLineComesWithTheNextCall) {
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {16000, 1};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &format), 0);
  clear();
  std::thread audio([&] {
    t_audioThread = true;
    audioBlock empty = {KIVOCoreDataType_AudioBuffer, 0, nullptr};
    EXPECT_EQ(KIVOCoreProcess(handle, &empty, &empty), 100001);
    // This line has no handle to belong to, yet it must arrive with a call on another handle.
    EXPECT_EQ(KIVOCoreProcess(nullptr, &empty, &empty), 100001);
  });
  audio.join();
  EXPECT_EQ(linesHolding("holds no record"), 0);
  property prop = {0, 0, 0, nullptr, 0};
  // The result is ignored: the call is here only to bring out the queued lines.
  KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop);
  KIVOCoreDestroyProperty(&prop);
  EXPECT_EQ(linesHolding("input block holds no record (count 0)"), 1);
  EXPECT_EQ(linesHolding("KIVOCoreProcess: handle is null"), 1);
  EXPECT_EQ(g_onAudioThread.load(), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

}  // namespace
