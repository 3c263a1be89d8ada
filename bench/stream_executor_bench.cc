// The "vad" test stream through the engine C interface: ten minutes of
// 16 kHz audio pushed in 10 ms blocks, each push followed by a Forward and
// the frame reads, then the end and the flush. Reports the realtime factor
// (audio seconds per second of work) and the 99th-percentile time from a
// push to the output frame it completes. No peer runs this stream.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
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

}  // namespace
