// The echo canceller's 128-point transform: one forward and one inverse
// transform per 4 ms block, for one second of 16 kHz audio (250 blocks).
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"

namespace {

using webrtcimported::Aec3Fft;
using webrtcimported::FftData;
using webrtcimported::kFftLength;

constexpr int kBlocksPerSecond = 250;

void BM_Aec3FftForwardInverse(benchmark::State& state) {
  Aec3Fft fft;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1000.f, 1000.f);
  std::array<float, kFftLength> frame;
  for (float& v : frame) v = dist(rng);
  std::array<float, kFftLength> x, y;
  FftData X;
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      x = frame;
      fft.Fft(&x, &X);
      fft.Ifft(X, &y);
      benchmark::DoNotOptimize(y.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocksPerSecond);
}
BENCHMARK(BM_Aec3FftForwardInverse);

}  // namespace
