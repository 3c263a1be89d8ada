// One second of 16 kHz capture blocks (250) through the ERLE and ERL
// estimators, against a plain loop forming the same 65-bin ratios. ratio is
// estimator time / plain time (paired by kivo_bench::RunAgainstPeer): what
// the smoothing, holds and onsets cost.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erl_estimator.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erle_estimator.h"

namespace webrtcimported {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;
void BM_ErleAndErlEstimators(benchmark::State& state) {
  constexpr int kBlocks = 250;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(1e8f, 4e8f);
  std::vector<Spectrum> X2(kBlocks), Y2(kBlocks), E2(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      X2[b][k] = dist(rng);
      Y2[b][k] = X2[b][k] / 4.f;
      E2[b][k] = Y2[b][k] / 3.f;
    }
  }
  BlockRing blocks(20, 1);
  SpectrumRing spectra(20);
  FftRing ffts(20);
  AlignedRenderView view(&blocks, &spectra, &ffts);
  const std::vector<Spectrum> H2(9, Spectrum{});
  ErleEstimator erle(1, EchoCanceller3Config());
  ErlEstimator erl(1);
  Spectrum plain_erle{}, plain_erl{};
  // The estimators answer nothing to check.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kBlocks; ++b) {
          erle.Update(view, H2, X2[b], Y2[b], E2[b], true, true);
          erl.Update(true, X2[b], Y2[b]);
        }
        benchmark::DoNotOptimize(erle.Erle());
      },
      [&] {
        for (int b = 0; b < kBlocks; ++b) {
          for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
            plain_erle[k] = Y2[b][k] / E2[b][k];
            plain_erl[k] = Y2[b][k] / X2[b][k];
          }
          benchmark::DoNotOptimize(plain_erle);
          benchmark::DoNotOptimize(plain_erl);
        }
      });
}
BENCHMARK(BM_ErleAndErlEstimators)->UseManualTime();

}  // namespace
}  // namespace webrtcimported
