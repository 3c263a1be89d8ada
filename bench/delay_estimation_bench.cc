// The echo canceller's delay estimation. (1) One matched filter update per
// capture block, the four-lane core against the plain one (ratio is the
// four-lane time / the plain time). (2) The delay path for one second of
// 16 kHz (250 blocks: render insert, prepare, delay controller) against the
// legacy delay estimator of webrtc-audio-processing fed the 65-bin magnitude
// spectra of the same render and capture blocks (computed beforehand, outside
// its timing); ratio is our time / its time.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_controller.h"
#include "bench/webrtc_delay_estimator.h"

namespace {

using webrtcimported::kBlockSize;
using webrtcimported::kFftLengthBy2Plus1;

constexpr int kBlocksPerSecond = 250;
constexpr size_t kDelaySamples = 1600;  // 100 ms at 16 kHz

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<float> Noise(size_t n, unsigned seed, float level) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, level);
  std::vector<float> x(n);
  for (float& v : x) v = noise(rng);
  return x;
}

void BM_MatchedFilterUpdate(benchmark::State& state) {
  const webrtcimported::EchoCanceller3Config config;
  auto make = [&](int32_t optimization) {
    return std::make_unique<webrtcimported::MatchedFilter>(
        optimization, 16, 32, 5, 24, config.render_levels.poor_excitation_render_limit,
        config.delay.delay_estimate_smoothing, config.delay.delay_candidate_detection_threshold);
  };
  // The vector form under test against the plain core: 1 the four-lane,
  // 2 the eight-lane one (where the processor has AVX2 and FMA).
  const int32_t optimization = static_cast<int32_t>(state.range(0));
  if (optimization == webrtcimported::kAec3OptimizationAvx2 &&
      webrtcimported::DetectMatchedFilterOptimization() != webrtcimported::kAec3OptimizationAvx2) {
    state.SkipWithError("no AVX2 and FMA here");
    return;
  }
  auto plain = make(webrtcimported::kAec3OptimizationNone);
  auto vector = make(optimization);
  webrtcimported::DecimatedRenderRing ring(2448);
  ring.buffer = Noise(2448, 1, 1000.f);
  const std::vector<float> capture = Noise(16 * 64, 2, 1000.f);
  double plain_time = 0, vector_time = 0;
  size_t block = 0;
  for (auto _ : state) {
    const kivocore::span<const float> y(capture.data() + 16 * (block++ % 64), 16);
    ring.read = ring.OffsetIndex(ring.read, -16);
    auto start = std::chrono::steady_clock::now();
    vector->Update(ring, y);
    const double once = Seconds(start);
    start = std::chrono::steady_clock::now();
    plain->Update(ring, y);
    plain_time += Seconds(start);
    vector_time += once;
    state.SetIterationTime(once);
  }
  state.counters["ratio"] = vector_time / plain_time;
}
BENCHMARK(BM_MatchedFilterUpdate)
    ->Arg(webrtcimported::kAec3OptimizationSse2)
    ->Arg(webrtcimported::kAec3OptimizationAvx2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DelayPath16k(benchmark::State& state) {
  const webrtcimported::EchoCanceller3Config config;
  const auto render_buffer = webrtcimported::RenderDelayBuffer::Create(config, 1);
  const auto controller = webrtcimported::RenderDelayController::Create(config, 16000);
  // One second of noise and its echo 100 ms later.
  const std::vector<float> signal = Noise(kBlocksPerSecond * kBlockSize + kDelaySamples, 3, 3000.f);
  std::vector<std::vector<float>> render(1, std::vector<float>(kBlockSize));

  // The legacy estimator's inputs: magnitude spectra of the same blocks.
  webrtcimported::Aec3Fft fft;
  std::vector<std::array<float, kFftLengthBy2Plus1>> far(kBlocksPerSecond), near(kBlocksPerSecond);
  for (int b = 0; b < kBlocksPerSecond; ++b) {
    for (int side = 0; side < 2; ++side) {
      const size_t offset = side == 0 ? kDelaySamples : 0;
      webrtcimported::FftData X;
      fft.ZeroPaddedFft(
          kivocore::span<const float>(signal.data() + offset + b * kBlockSize, kBlockSize),
          webrtcimported::Aec3Fft::Window::kRectangular, &X);
      auto& out = side == 0 ? far[b] : near[b];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        out[k] = std::sqrt(X.re[k] * X.re[k] + X.im[k] * X.im[k]);
    }
  }
  void* farend = WebRtc_CreateDelayEstimatorFarend(kFftLengthBy2Plus1, 128);
  void* estimator = WebRtc_CreateDelayEstimator(farend, 0);
  WebRtc_InitDelayEstimatorFarend(farend);
  WebRtc_InitDelayEstimator(estimator);

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      std::copy_n(signal.begin() + kDelaySamples + b * kBlockSize, kBlockSize, render[0].begin());
      render_buffer->InsertRenderBlock(render);
      render_buffer->PrepareForCapture();
      const auto delay = controller->EstimateDelay(
          render_buffer->DecimatedRender(), 0,
          kivocore::span<const float>(signal.data() + b * kBlockSize, kBlockSize));
      benchmark::DoNotOptimize(delay.delay);
    }
    const double once = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      WebRtc_AddFarSpectrumFloat(farend, far[b].data(), kFftLengthBy2Plus1);
      benchmark::DoNotOptimize(
          WebRtc_DelayEstimatorProcessFloat(estimator, near[b].data(), kFftLengthBy2Plus1));
    }
    theirs += Seconds(start);
    ours += once;
    state.SetIterationTime(once);
  }
  WebRtc_FreeDelayEstimator(estimator);
  WebRtc_FreeDelayEstimatorFarend(farend);
  state.counters["realtime_factor"] = static_cast<double>(state.iterations()) / ours;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_DelayPath16k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
