// The adaptive filter of 12 partitions: one Filter and one Adapt per 4 ms
// block, for one second of 16 kHz audio (250 blocks), with the plain and the
// four-lane vector kernels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"

namespace {

using webrtcimported::AdaptiveFirFilter;
using webrtcimported::FftData;
using webrtcimported::kFftLengthBy2Plus1;

constexpr int kBlocksPerSecond = 250;
constexpr size_t kPartitions = 12;

FftData RandomSpectrum(std::mt19937* rng, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  FftData X;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    X.re[k] = dist(*rng);
    X.im[k] = dist(*rng);
  }
  return X;
}

void BM_AdaptiveFirFilterFilterAndAdapt(benchmark::State& state) {
  const int32_t optimization = static_cast<int32_t>(state.range(0));
  AdaptiveFirFilter filter(kPartitions, kPartitions, 250, optimization);
  std::mt19937 rng(1);
  std::vector<FftData> render(kPartitions + 8);
  for (auto& X : render) X = RandomSpectrum(&rng, 1000.f);
  // A small gain keeps the coefficients bounded over many iterations.
  const FftData G = RandomSpectrum(&rng, 1e-9f);
  FftData S;
  size_t position = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      position = position == 0 ? render.size() - 1 : position - 1;
      filter.Filter(render, position, &S);
      filter.Adapt(render, position, G);
      benchmark::DoNotOptimize(S.re.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocksPerSecond);
}
BENCHMARK(BM_AdaptiveFirFilterFilterAndAdapt)
    ->Arg(webrtcimported::kAec3OptimizationNone)
    ->Arg(webrtcimported::kAec3OptimizationSse2);

}  // namespace
