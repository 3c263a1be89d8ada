// Cost per sample of the fixed-frame adapter around a pass-through effect
// (10 ms frames at 44.1 kHz, stereo) at several host block sizes, against a
// plain copy of the same samples. ratio is adapter time / copy time (the
// copy is the peer: it moves the same samples once, in the same run). The
// reported time per iteration covers one adapter call and one plain copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"

namespace {

constexpr int kChannels = 2;

class PassThrough : public ostrel::RingBufferWrapper<PassThrough> {
 public:
  PassThrough() : RingBufferWrapper(this) {}
  virtual ~PassThrough() = default;
  int getFrameLength() const { return 441; }
  int32_t processFrame(std::vector<ostrel::Bus>&) override { return 0; }
};

struct StereoBlock {
  explicit StereoBlock(int n) : left(n, 0.25f), right(n, -0.25f) {}
  std::vector<ostrel::Bus> buses() {
    float* channels[] = {left.data(), right.data()};
    return {ostrel::Bus("master", channels, kChannels, static_cast<int>(left.size()))};
  }
  std::vector<float> left, right;
};

void CopyBlock(const StereoBlock& from, StereoBlock& to) {
  std::copy(from.left.begin(), from.left.end(), to.left.begin());
  std::copy(from.right.begin(), from.right.end(), to.right.begin());
  benchmark::ClobberMemory();
}

void SetPerSample(benchmark::State& state, int block) {
  state.SetItemsProcessed(state.iterations() * block * kChannels);
  state.counters["time_per_sample"] = benchmark::Counter(
      static_cast<double>(block * kChannels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RingBufferWrapper(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  PassThrough effect;
  StereoBlock samples(block);
  std::vector<ostrel::Bus> buses = samples.buses();
  effect.process(buses);  // sizes the stores and frames
  StereoBlock from(block), to(block);

  // The adapter and the plain copies take turns in short runs, so a burst of
  // load on the machine falls on both alike.
  constexpr int kRun = 256;
  using Clock = std::chrono::steady_clock;
  Clock::duration adapter{}, plain{};
  while (state.KeepRunningBatch(kRun)) {
    const auto start = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      benchmark::DoNotOptimize(effect.process(buses));
      benchmark::ClobberMemory();
    }
    const auto middle = Clock::now();
    for (int i = 0; i < kRun; ++i) CopyBlock(from, to);
    adapter += middle - start;
    plain += Clock::now() - middle;
  }

  SetPerSample(state, block);
  state.counters["ratio"] =
      plain.count() > 0 ? static_cast<double>(adapter.count()) / plain.count() : 0.0;
}

void BM_PlainCopy(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  StereoBlock from(block), to(block);
  for (auto _ : state) CopyBlock(from, to);
  SetPerSample(state, block);
}

BENCHMARK(BM_RingBufferWrapper)->Arg(64)->Arg(441)->Arg(512)->Arg(4096);
BENCHMARK(BM_PlainCopy)->Arg(64)->Arg(441)->Arg(512)->Arg(4096);

}  // namespace
