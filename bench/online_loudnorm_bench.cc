// "online_loudnorm2" on one second of 48 kHz stereo per iteration, in host
// blocks of 10 ms, against the same work done with libebur128: one stereo
// meter with the modes the normaliser's meters use, its momentary loudness
// read every 10 ms, and the same kind of gain stage (a gain toward the
// target, ramped across each block). ratio = our time / the peer's;
// realtime_factor is seconds of audio per second of our processing.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "bench/peer_ratio.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;

// A second of stereo noise whose level changes every 100 ms, so the gain keeps
// moving.
std::vector<float> Program(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.005f, 0.2f);
  std::vector<float> x(2 * kRate);
  float g = level(rng);
  for (size_t i = 0; i < kRate; ++i) {
    if (i % (kRate / 10) == 0) g = level(rng);
    x[2 * i] = g * dist(rng);
    x[2 * i + 1] = g * dist(rng);
  }
  return x;
}

void BM_OnlineLoudnorm2AgainstEbur128(benchmark::State& state) {
  set_log_level(OSTREL_LOG_FATAL + 1);
  ostrel::LoudNorm2 effect(kRate, 2);
  const std::vector<float> program = Program(1);
  std::vector<float> left(kRate), right(kRate), interleaved(program);
  // One bus list per block, made before timing.
  std::vector<std::vector<ostrel::Bus>> blocks(kRate / kBlock);
  for (int b = 0; b < kRate / kBlock; ++b) {
    float* channels[] = {left.data() + b * kBlock, right.data() + b * kBlock};
    blocks[b].emplace_back("master", channels, 2, kBlock);
  }
  ebur128_state* meter = ebur128_init(2, kRate,
                                      EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I |
                                          EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
  if (meter == nullptr) {
    state.SkipWithError("no libebur128 meter");
    return;
  }
  constexpr double kTargetLufs = -16.0;
  float gain = 1.0f;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int i = 0; i < kRate; ++i) {
          left[i] = program[2 * i];
          right[i] = program[2 * i + 1];
        }
        for (auto& buses : blocks) {
          if (effect.process(buses) < 0) return false;
        }
        benchmark::DoNotOptimize(left.data());
        return true;
      },
      [&] {
        std::copy(program.begin(), program.end(), interleaved.begin());
        double momentary = 0.0;
        for (int pos = 0; pos < kRate; pos += kBlock) {
          float* block = interleaved.data() + 2 * pos;
          if (ebur128_add_frames_float(meter, block, kBlock) != EBUR128_SUCCESS ||
              ebur128_loudness_momentary(meter, &momentary) != EBUR128_SUCCESS) {
            return false;
          }
          const double wanted = std::isfinite(momentary) ? kTargetLufs - momentary : 0.0;
          const float next = static_cast<float>(std::pow(10.0, std::min(wanted, 20.0) / 20.0));
          const float step = (next - gain) / kBlock;
          for (int i = 0; i < kBlock; ++i) {
            gain += step;
            block[2 * i] *= gain;
            block[2 * i + 1] *= gain;
          }
        }
        benchmark::DoNotOptimize(interleaved.data());
        return true;
      });
  state.counters["realtime_factor"] =
      state.counters["ours_ms"] > 0.0 ? 1e3 / state.counters["ours_ms"] : 0.0;
  ebur128_destroy(&meter);
  set_log_level(OSTREL_LOG_VERBOSE);
}
BENCHMARK(BM_OnlineLoudnorm2AgainstEbur128)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
