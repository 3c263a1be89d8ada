// Down-beat decoding of 30 s and 5 min of activations at 100 fps with bars of
// 3 and 4 beats (the beat-tracking model's settings), one thread per bar
// length but the last, or all on the calling thread.
//
// Memory is measured in a forked child that builds the tracker and decodes
// once. The child first hands the free heap it inherited back to the
// system and restarts the kernel's high-water mark from its resident size,
// so every row measures as in a fresh process, whatever rows ran before
// (the heap they freed would otherwise serve this decode unseen): peak_mb
// is its peak resident size (what it inherited in use included), decode_mb
// the rise of that peak over its resident size before building,
// decode_mb_per_min that rise per minute of activations. backpointer_mb is
// what the decoders reserve for back-pointers.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"

namespace {

constexpr size_t kFps = 100;

std::vector<float> Activations(size_t frames) {
  // 120 BPM in 4/4 with a floor of noise-like activations.
  std::vector<float> o(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    o[2 * f] = 0.01f + 0.02f * static_cast<float>((f * 7919) % 13) / 13.0f;
    o[2 * f + 1] = 0.01f;
  }
  for (size_t k = 0, f = 25; f < frames; ++k, f += 50) o[2 * f + (k % 4 == 0 ? 1 : 0)] = 0.8f;
  return o;
}

kivo::DownBeatTrackingDbn MakeDbn() {
  return kivo::DownBeatTrackingDbn({3, 4}, 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
}

// "VmRSS" or "VmHWM" of this process in kB, -1 when unreadable.
long StatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      std::sscanf(line + n + 1, "%ld", &kb);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

struct Memory {
  long start_kb = -1;  // resident before the tracker is built
  long peak_kb = -1;   // peak after one decode
};

// Builds and decodes in a forked child, so the peak is this decode's alone.
bool MeasureOneDecode(const std::vector<float>& obs, bool threads, Memory* memory) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Memory m;
    malloc_trim(0);
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    const bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
    if (clear == nullptr || std::fclose(clear) != 0 || !reset) _exit(1);
    m.start_kb = StatusKb("VmRSS");
    bool ok = false;
    {
      kivo::DownBeatTrackingDbn dbn = MakeDbn();
      dbn.set_use_threads(threads);
      std::vector<float> beats;
      ok = dbn.Decode(obs, 0, &beats) == kivo::DbnStatus::kOk && !beats.empty();
    }
    m.peak_kb = StatusKb("VmHWM");
    const bool written = write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    _exit(ok && written ? 0 : 1);
  }
  close(fds[1]);
  bool ok = child > 0 && read(fds[0], memory, sizeof *memory) == static_cast<ssize_t>(sizeof *memory);
  close(fds[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) != child) ok = false;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && memory->start_kb >= 0 &&
         memory->peak_kb >= 0;
}

void BM_DbnDecode(benchmark::State& state) {
  const bool threads = state.range(0) != 0;
  const auto seconds = static_cast<size_t>(state.range(1));
  const size_t frames = seconds * kFps;
  const std::vector<float> obs = Activations(frames);
  Memory memory;
  if (!MeasureOneDecode(obs, threads, &memory)) {
    state.SkipWithError("decode in the child failed");
    return;
  }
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
  const double decode_mb = static_cast<double>(memory.peak_kb - memory.start_kb) / 1024.0;
  state.counters["beats"] = static_cast<double>(beats.size() / 2);
  state.counters["backpointer_mb"] =
      static_cast<double>(dbn.BackPointerBytes(0, static_cast<uint32_t>(frames)) +
                          dbn.BackPointerBytes(1, static_cast<uint32_t>(frames))) /
      (1024.0 * 1024.0);
  state.counters["peak_mb"] = static_cast<double>(memory.peak_kb) / 1024.0;
  state.counters["decode_mb"] = decode_mb;
  state.counters["decode_mb_per_min"] = decode_mb * 60.0 / static_cast<double>(seconds);
  state.SetLabel(threads ? "threads on" : "threads off");
}
BENCHMARK(BM_DbnDecode)
    ->ArgNames({"threads", "seconds"})
    ->Args({1, 30})
    ->Args({0, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_DbnDecode)
    ->ArgNames({"threads", "seconds"})
    ->Args({1, 300})
    ->Args({0, 300})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
