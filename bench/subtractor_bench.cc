// The linear stage of the echo canceller per second of 16 kHz (250 blocks),
// with 9 and 12 partitions, against speexdsp's echo canceller with the same
// filter length on the same signals, paired by kivo_bench::RunAgainstPeer:
// ratio is our time / speexdsp's.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor.h"

namespace webrtcimported {
namespace {

// Builds one second of noise x, derives the echo y from it, and runs the same pair through the
// Subtractor and through speexdsp. The signals exist twice, as floats for our side and as 16-bit
// integers for the peer, both prepared before the comparison starts. The render buffer, the
// filters and the speexdsp state live outside the two callbacks, so what they have adapted to
// carries over from one run to the next.
void BM_SubtractorAgainstSpeex(benchmark::State& state) {
  const size_t partitions = static_cast<size_t>(state.range(0));
  constexpr int kBlocks = 250;
  EchoCanceller3Config config;
  config.filter.main.length_blocks = config.filter.main_initial.length_blocks = partitions;
  config.filter.shadow.length_blocks = config.filter.shadow_initial.length_blocks = partitions;
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<float> x(kBlocks * kBlockSize), y(x.size(), 0.f);
  for (float& v : x) v = noise(rng);
  // The echo path is a single tap, 40 samples late at half gain: y[100] is 0.5 * x[60], and the
  // first 40 samples of y stay zero.
  for (size_t n = 40; n < x.size(); ++n) y[n] = 0.5f * x[n - 40];
  std::vector<spx_int16_t> x16(x.size()), y16(x.size()), out16(kBlockSize);
  for (size_t n = 0; n < x.size(); ++n) {
    // Clamp before the cast: converting a float outside the 16-bit range to an integer is
    // undefined. 40000 becomes 32767.
    x16[n] = static_cast<spx_int16_t>(std::fmax(std::fmin(x[n], 32767.f), -32768.f));
    y16[n] = static_cast<spx_int16_t>(std::fmax(std::fmin(y[n], 32767.f), -32768.f));
  }

  auto buffer = RenderDelayBuffer::Create(config, 1);
  RenderNarrowbandAnalyzer analyzer(config);
  AecState aec_state(config);
  Subtractor subtractor(config, DetectOptimization());
  SubtractorOutput output;
  std::vector<std::vector<float>> block{std::vector<float>(kBlockSize)};
  SpeexEchoState* speex =
      speex_echo_state_init(kBlockSize, static_cast<int>(partitions * kBlockSize));
  // Neither side answers a status (the render buffer's events are reports
  // of its fill, not failures).
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kBlocks; ++b) {
          std::copy(x.begin() + b * kBlockSize, x.begin() + (b + 1) * kBlockSize,
                    block[0].begin());
          // Render goes first: the block is inserted and PrepareForCapture run before
          // AlignedRender is read for the capture block of the same index.
          buffer->InsertRenderBlock(block);
          buffer->PrepareForCapture();
          subtractor.Process(*buffer->AlignedRender(),
                             kivocore::span<const float>(y.data() + b * kBlockSize, kBlockSize),
                             analyzer, aec_state, &output);
        }
        benchmark::DoNotOptimize(output.e2_main);
      },
      [&] {
        for (int b = 0; b < kBlocks; ++b) {
          // speexdsp takes the captured signal before the played one, hence y16 ahead of x16.
          speex_echo_cancellation(speex, y16.data() + b * kBlockSize, x16.data() + b * kBlockSize,
                                  out16.data());
        }
        benchmark::DoNotOptimize(out16[0]);
      });
  speex_echo_state_destroy(speex);
}
BENCHMARK(BM_SubtractorAgainstSpeex)->Arg(9)->Arg(12)->UseManualTime();

}  // namespace
}  // namespace webrtcimported
