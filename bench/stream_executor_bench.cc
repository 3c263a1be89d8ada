// The "vad" test stream through the engine C interface: ten minutes of
// 16 kHz audio pushed in 10 ms blocks, then the end and the flush.
// - Lockstep: one thread pushes a block, runs Forward and reads the frames.
//   Reports the realtime factor (audio seconds per second of work) and the
//   99th-percentile time from a push to the frames it completes.
// - Two threads: a producer pushes a block every 100 us (100 x realtime)
//   while a consumer runs Forward and reads; the latency runs from the
//   push of the block after which a frame can be made to the frame's read,
//   handoff between the threads included.
// No peer runs this stream.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kivo_engine/src/testing/stream_test_model.h"
#include "kivocore/kivo_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kTask[] = "vad_model_stream_mobile";
constexpr int kSeconds = 600;

// Sends standard error (the engine's set-up and end-of-stream lines) to
// /dev/null for a scope.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

void BM_VadStreamTenMinutes(benchmark::State& state) {
  const std::string container = kivo_test::StreamModelContainer(kTask);
  const std::vector<float> audio =
      kivo_test::StreamAudio(static_cast<size_t>(kSeconds) * kivo_test::kStreamRate);
  const int blocks = static_cast<int>(audio.size() / kivo_test::kStreamHop);
  const QuietStderr quiet;
  KIVOEngine engine = nullptr;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), kTask, 4) != 0) {
    state.SkipWithError("engine not created");
    KIVOEngineFree(engine);
    return;
  }
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(blocks));
  double seconds = 0.0;
  int64_t frames_total = 0;
  float frame[kivo_test::kStreamOutputs];
  for (auto _ : state) {
    state.PauseTiming();
    KIVOExecutor e = nullptr;
    int32_t dims[8], count = 0;
    if (KIVOExecutorCreate(engine, &e, kTask) != 0 || KIVOExecutorStart(e) != 0 ||
        KIVOGetOutputShape(e, 0, dims, &count) != 0) {
      state.SkipWithError("stream not started");
      break;
    }
    state.ResumeTiming();
    bool failed = false;
    int64_t frames = 0;
    const Clock::time_point start = Clock::now();
    for (int b = 0; b < blocks && !failed; ++b) {
      const Clock::time_point pushed = Clock::now();
      failed =
          KIVOExecutorSetInput(e, audio.data() + static_cast<size_t>(b) * kivo_test::kStreamHop,
                               kivo_test::kStreamHop, 0, 0) != 0;
      const int32_t forward = KIVOExecutorForward(e);
      failed = failed || (forward != 0 && forward != 440);
      int32_t status = 0;
      bool got = false;
      while ((status = KIVOGetOutput(e, 0, frame, kivo_test::kStreamOutputs)) == 0) {
        benchmark::DoNotOptimize(frame[0]);
        got = true;
        ++frames;
      }
      failed = failed || status != 434;
      if (got) latencies.push_back(std::chrono::duration<double>(Clock::now() - pushed).count());
    }
    // The end handshake waits up to 100 ms by design; it is not work.
    state.PauseTiming();
    const double streamed = std::chrono::duration<double>(Clock::now() - start).count();
    failed = failed || KIVOExecutorSetInputEnd(e) != 0;
    state.ResumeTiming();
    const Clock::time_point flush = Clock::now();
    failed = failed || KIVOExecutorForward(e) != 2;
    int32_t status = 0;
    while ((status = KIVOGetOutput(e, 0, frame, kivo_test::kStreamOutputs)) == 0) ++frames;
    failed = failed || status != 435;
    seconds += streamed + std::chrono::duration<double>(Clock::now() - flush).count();
    KIVOExecutorFree(e);
    if (failed) {
      state.SkipWithError("a call answered an unexpected status");
      break;
    }
    frames_total += frames;
  }
  KIVOEngineFree(engine);
  if (latencies.empty() || seconds <= 0.0) return;
  std::sort(latencies.begin(), latencies.end());
  const size_t p99 = std::min(latencies.size() - 1, latencies.size() * 99 / 100);
  state.counters["realtime_factor"] = kSeconds * static_cast<double>(state.iterations()) / seconds;
  state.counters["p99_push_to_output_us"] = 1e6 * latencies[p99];
  state.counters["median_push_to_output_us"] = 1e6 * latencies[latencies.size() / 2];
  state.counters["frames_per_stream"] =
      static_cast<double>(frames_total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VadStreamTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

// The block after whose push output frame j can be made: its window ends
// with mel frame m = 2j + 4, which the mel node makes once the samples up
// to hop x (m + 1) have arrived (its window and, behind it, the samples the
// end reflection may need), and block m + 1 brings those.
int CompletingBlock(int64_t frame) {
  const int64_t last_mel = kivo_test::kStreamFeatShift * frame + kivo_test::kStreamWindow - 1;
  return static_cast<int>(last_mel + 1);
}

void BM_VadStreamTwoThreads(benchmark::State& state) {
  const std::string container = kivo_test::StreamModelContainer(kTask);
  const std::vector<float> audio =
      kivo_test::StreamAudio(static_cast<size_t>(kSeconds) * kivo_test::kStreamRate);
  const int blocks = static_cast<int>(audio.size() / kivo_test::kStreamHop);
  const auto period = std::chrono::microseconds(100);
  const QuietStderr quiet;
  KIVOEngine engine = nullptr;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), kTask, 4) != 0) {
    state.SkipWithError("engine not created");
    KIVOEngineFree(engine);
    return;
  }
  // Written by the producer as each push begins and published by the count
  // of blocks begun.
  std::vector<Clock::time_point> pushed(static_cast<size_t>(blocks));
  std::atomic<int> pushed_blocks{0};
  int early = 0;  // frames read before the block said to make them
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(blocks));
  int refused = 0;
  for (auto _ : state) {
    KIVOExecutor e = nullptr;
    int32_t dims[8], count = 0;
    if (KIVOExecutorCreate(engine, &e, kTask) != 0 || KIVOExecutorStart(e) != 0 ||
        KIVOGetOutputShape(e, 0, dims, &count) != 0) {
      state.SkipWithError("stream not started");
      break;
    }
    std::atomic<bool> producer_failed{false};
    pushed_blocks = 0;
    std::thread producer([&] {
      const Clock::time_point start = Clock::now();
      for (int b = 0; b < blocks; ++b) {
        while (Clock::now() < start + b * period) {
        }
        pushed[static_cast<size_t>(b)] = Clock::now();
        pushed_blocks.store(b + 1, std::memory_order_release);
        int32_t status = 0;
        while ((status = KIVOExecutorSetInput(
                    e, audio.data() + static_cast<size_t>(b) * kivo_test::kStreamHop,
                    kivo_test::kStreamHop, 0, 0)) == 425) {
          ++refused;
        }
        if (status != 0) {
          producer_failed = true;
          break;
        }
      }
      if (KIVOExecutorSetInputEnd(e) != 0) producer_failed = true;
    });
    bool failed = false;
    int64_t frame_index = 0;
    float frame[kivo_test::kStreamOutputs];
    for (;;) {
      const int32_t forward = KIVOExecutorForward(e);
      if (forward != 0 && forward != 440 && forward != 2) {
        failed = true;
        break;
      }
      int32_t status = 0;
      while ((status = KIVOGetOutput(e, 0, frame, kivo_test::kStreamOutputs)) == 0) {
        const int block = CompletingBlock(frame_index++);
        if (forward == 2 || block >= blocks) continue;
        if (block >= pushed_blocks.load(std::memory_order_acquire)) {
          ++early;
        } else {
          latencies.push_back(
              std::chrono::duration<double>(Clock::now() - pushed[static_cast<size_t>(block)])
                  .count());
        }
      }
      if (forward == 2) {
        failed = status != 435;
        break;
      }
      if (status != 434) {
        failed = true;
        break;
      }
    }
    producer.join();
    KIVOExecutorFree(e);
    if (failed || producer_failed) {
      state.SkipWithError("a call answered an unexpected status");
      break;
    }
  }
  KIVOEngineFree(engine);
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  const size_t p99 = std::min(latencies.size() - 1, latencies.size() * 99 / 100);
  state.counters["p99_push_to_output_us"] = 1e6 * latencies[p99];
  state.counters["median_push_to_output_us"] = 1e6 * latencies[latencies.size() / 2];
  state.counters["pushes_refused_full"] = refused;
  state.counters["frames_before_their_block"] = early;
}
BENCHMARK(BM_VadStreamTwoThreads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
