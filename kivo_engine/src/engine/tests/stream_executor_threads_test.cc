// The "vad" test stream through the engine C interface on its two threads:
// a producer pushes 10 ms blocks (retrying a full ring) and ends the
// stream, a consumer runs Forward and reads frames until the end. Run many
// times so that ThreadSanitizer sees many interleavings; every run keeps to
// the state table and hands out the frames of the one-thread Pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kivo_engine/src/engine/stream_executor.h"
#include "kivo_engine/src/testing/stream_test_model.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo_test::kStreamHop;
using kivo_test::kStreamOutputs;

constexpr char kVadTask[] = "vad_model_stream_mobile";
constexpr int kRuns = 200;

// What one thread saw, checked after the join (gtest assertions stay on
// the main thread).
struct ProducerLog {
  int refused_full = 0;
  int other_status = 0;  // a push status other than 0 and 425
  int32_t end_status = -1;
  int32_t after_end = -1;
};

struct ConsumerLog {
  std::vector<float> frames;
  int nothing_done = 0;  // Forward answering 440
  int bad_forward = 0;   // anything but 0, 440 and 2
  int bad_output = 0;    // anything but 0, 434 and 435
  int32_t last_output = -1;
  int32_t forward_after_flush = -1;
};

TEST(StreamExecutorThreadsTest, ProducerAndConsumerKeepToTheStateTable) {
  const std::string container = kivo_test::StreamModelContainer(kVadTask);
  const std::vector<float> audio = kivo_test::StreamAudio(8000 + 53);
  const std::vector<float> want = kivo_test::OneThreadReference(audio, kStreamHop);
  ASSERT_FALSE(want.empty());
  KIVOEngine engine = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), kVadTask, 4),
            0);

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    KIVOExecutor e = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(engine, &e, kVadTask), 0);
    ASSERT_EQ(KIVOExecutorStart(e), 0);
    int32_t dims[8], count = 0;
    ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &count), 0);
    // Nothing pushed yet.
    float frame[kStreamOutputs];
    ASSERT_EQ(KIVOExecutorForward(e), 440);
    ASSERT_EQ(KIVOGetOutput(e, 0, frame, kStreamOutputs), 434);

    ProducerLog produced;
    std::thread producer([&] {
      for (size_t at = 0; at < audio.size();) {
        const int n = static_cast<int>(std::min<size_t>(kStreamHop, audio.size() - at));
        const int32_t status = KIVOExecutorSetInput(e, audio.data() + at, n, 0, 0);
        if (status == 0) {
          at += static_cast<size_t>(n);
        } else if (status == 425) {
          ++produced.refused_full;  // the consumer is behind: push again
          std::this_thread::yield();
        } else {
          ++produced.other_status;
          break;
        }
      }
      produced.end_status = KIVOExecutorSetInputEnd(e);
      produced.after_end = KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0);
    });

    ConsumerLog consumed;
    for (;;) {
      const int32_t forward = KIVOExecutorForward(e);
      if (forward == 440) {
        ++consumed.nothing_done;
      } else if (forward != 0 && forward != 2) {
        ++consumed.bad_forward;
        break;
      }
      int32_t status = 0;
      while ((status = KIVOGetOutput(e, 0, frame, kStreamOutputs)) == 0) {
        consumed.frames.insert(consumed.frames.end(), frame, frame + kStreamOutputs);
      }
      consumed.last_output = status;
      if (status != 434 && status != 435) ++consumed.bad_output;
      // Before the flush the output never ends; after it, it always has.
      if ((forward == 2) != (status == 435)) ++consumed.bad_output;
      if (forward == 2 || consumed.bad_output > 0) break;
    }
    consumed.forward_after_flush = KIVOExecutorForward(e);
    producer.join();
    KIVOExecutorFree(e);

    ASSERT_EQ(produced.other_status, 0);
    EXPECT_EQ(produced.end_status, 0);
    EXPECT_EQ(produced.after_end, 426);
    ASSERT_EQ(consumed.bad_forward, 0);
    ASSERT_EQ(consumed.bad_output, 0);
    EXPECT_EQ(consumed.last_output, 435);
    EXPECT_EQ(consumed.forward_after_flush, 2);
    ASSERT_EQ(consumed.frames, want);
  }
  KIVOEngineFree(engine);
  testing::internal::GetCapturedStderr();
}

// A push during the end handshake's wait is refused and wakes the wait.
TEST(StreamExecutorThreadsTest, APushDuringTheEndWaitIsRefused) {
  const std::string container = kivo_test::StreamModelContainer(kVadTask);
  KIVOEngine engine = nullptr;
  testing::internal::CaptureStderr();
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), kVadTask, 4),
            0);
  KIVOExecutor e = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(engine, &e, kVadTask), 0);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  const std::vector<float> audio = kivo_test::StreamAudio(kStreamHop);
  ASSERT_EQ(KIVOExecutorSetInput(e, audio.data(), kStreamHop, 0, 0), 0);
  std::atomic<int32_t> end_status{-1};
  std::thread ender([&] { end_status = KIVOExecutorSetInputEnd(e); });
  // Until the end is requested pushes go in; from then on they are refused.
  int32_t status = 0;
  while ((status = KIVOExecutorSetInput(e, audio.data(), 1, 0, 0)) == 0 || status == 425) {
    std::this_thread::yield();
  }
  EXPECT_EQ(status, 426);
  ender.join();
  EXPECT_EQ(end_status, 0);
  EXPECT_EQ(KIVOExecutorForward(e), 2);
  KIVOExecutorFree(e);
  KIVOEngineFree(engine);
  testing::internal::GetCapturedStderr();
}

}  // namespace
