// "online_loudnorm2" on one second of 48 kHz stereo per iteration, in host
// blocks of 10 ms; the realtime_factor counter is seconds of audio per second
// of processing. The reference is libebur128's own metering of the same
// audio (one stereo meter with the modes the normaliser's meters use, its
// momentary loudness read every 10 ms).
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"
#include "audio_effect/src/utils/print_log/print_log.h"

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

void BM_OnlineLoudnorm2Stereo48k(benchmark::State& state) {
  set_log_level(OSTREL_LOG_FATAL + 1);
  ostrel::LoudNorm2 effect(kRate, 2);
  const std::vector<float> program = Program(1);
  std::vector<float> left(kRate), right(kRate);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kRate; ++i) {
      left[i] = program[2 * i];
      right[i] = program[2 * i + 1];
    }
    state.ResumeTiming();
    for (int pos = 0; pos < kRate; pos += kBlock) {
      float* channels[] = {left.data() + pos, right.data() + pos};
      std::vector<ostrel::Bus> buses;
      buses.emplace_back("master", channels, 2, kBlock);
      benchmark::DoNotOptimize(effect.process(buses));
    }
    benchmark::ClobberMemory();
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  set_log_level(OSTREL_LOG_VERBOSE);
}
BENCHMARK(BM_OnlineLoudnorm2Stereo48k)->Unit(benchmark::kMillisecond);

void BM_Ebur128MeteringStereo48k(benchmark::State& state) {
  ebur128_state* meter = ebur128_init(2, kRate,
                                      EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I |
                                          EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
  const std::vector<float> program = Program(1);
  double momentary = 0.0;
  for (auto _ : state) {
    for (int pos = 0; pos < kRate; pos += kBlock) {
      ebur128_add_frames_float(meter, program.data() + 2 * pos, kBlock);
      ebur128_loudness_momentary(meter, &momentary);
      benchmark::DoNotOptimize(momentary);
    }
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ebur128_destroy(&meter);
}
BENCHMARK(BM_Ebur128MeteringStereo48k)->Unit(benchmark::kMillisecond);

}  // namespace
