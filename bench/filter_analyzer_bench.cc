// One second of 16 kHz capture blocks (250) through the filter analyzer and
// the reverb tail estimator, for filters of 9 and 50 partitions, against one
// plain pass over the same taps per block (the square and sum a peak search
// needs). ratio is our time / the plain passes' time, paired by
// kivo_bench::RunAgainstPeer.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_analyzer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_tail_estimator.h"

namespace webrtcimported {
namespace {

void BM_FilterAnalyzerAndReverbTail(benchmark::State& state) {
  const size_t partitions = static_cast<size_t>(state.range(0));
  EchoCanceller3Config config;
  config.filter.main.length_blocks = partitions;
  config.echo_path_strength.default_len = -0.83f;
  std::vector<float> h(partitions * kFftLengthBy2);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.f, 1.f);
  for (size_t i = 0; i < h.size(); ++i)
    h[i] = 0.1f * noise(rng) * std::pow(0.99f, static_cast<float>(i));
  h[kFftLengthBy2 + 5] = 0.8f;
  const std::vector<std::array<float, kFftLengthBy2Plus1>> H2(
      partitions, std::array<float, kFftLengthBy2Plus1>{});
  BlockRing blocks(partitions + 10, 1);
  SpectrumRing spectra(partitions + 10);
  FftRing ffts(partitions + 10);
  AlignedRenderView view(&blocks, &spectra, &ffts);
  FilterAnalyzer analyzer(config);
  ReverbTailEstimator tail(config);
  // The analyzers answer nothing to check.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int block = 0; block < 250; ++block) {
          analyzer.Update(h, view);
          tail.Update(h, H2, 1.f, analyzer.DelayBlocks(), true, false);
        }
        benchmark::DoNotOptimize(tail.ReverbDecay());
      },
      [&] {
        for (int block = 0; block < 250; ++block) {
          float energy = 0.f;
          for (float v : h) energy += v * v;
          benchmark::DoNotOptimize(energy);
        }
      });
}
BENCHMARK(BM_FilterAnalyzerAndReverbTail)->Arg(9)->Arg(50)->UseManualTime();

}  // namespace
}  // namespace webrtcimported
