// Down-beat decoding of 30 s of activations at 100 fps with bars of 3 and 4
// beats (the beat-tracking model's settings), one thread per bar length but
// the last, or all on the calling thread. peak_rss_kb is the peak resident
// size of a forked child that builds the tracker and decodes once;
// backpointer_mb the back-pointer memory the two decoders hold.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"

namespace {

constexpr size_t kFrames = 3000;

std::vector<float> Activations() {
  // 120 BPM in 4/4 with a floor of noise-like activations.
  std::vector<float> o(2 * kFrames);
  for (size_t f = 0; f < kFrames; ++f) {
    o[2 * f] = 0.01f + 0.02f * static_cast<float>((f * 7919) % 13) / 13.0f;
    o[2 * f + 1] = 0.01f;
  }
  for (size_t k = 0, f = 25; f < kFrames; ++k, f += 50) o[2 * f + (k % 4 == 0 ? 1 : 0)] = 0.8f;
  return o;
}

kivo::DownBeatTrackingDbn MakeDbn() {
  return kivo::DownBeatTrackingDbn({3, 4}, 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
}

long PeakRssOfOneDecodeKb(const std::vector<float>& obs, bool threads) {
  const pid_t child = fork();
  if (child == 0) {
    kivo::DownBeatTrackingDbn dbn = MakeDbn();
    dbn.set_use_threads(threads);
    std::vector<float> beats;
    _exit(dbn.Decode(obs, 0, &beats) == kivo::DbnStatus::kOk ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0 || status != 0) return -1;
  return usage.ru_maxrss;
}

void BM_DbnDecode30s(benchmark::State& state) {
  const bool threads = state.range(0) != 0;
  const std::vector<float> obs = Activations();
  kivo::DownBeatTrackingDbn dbn = MakeDbn();
  dbn.set_use_threads(threads);
  std::vector<float> beats;
  for (auto _ : state) {
    if (dbn.Decode(obs, 0, &beats) != kivo::DbnStatus::kOk || beats.empty()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(beats.data());
  }
  state.counters["beats"] = static_cast<double>(beats.size() / 2);
  state.counters["backpointer_mb"] =
      static_cast<double>(kFrames) * (dbn.GetNumStates(0) + dbn.GetNumStates(1)) * 2 / 1e6;
  const long peak = PeakRssOfOneDecodeKb(obs, threads);
  if (peak < 0) {
    state.SkipWithError("decode in the child failed");
    return;
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
  state.SetLabel(threads ? "threads on" : "threads off");
}
BENCHMARK(BM_DbnDecode30s)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
