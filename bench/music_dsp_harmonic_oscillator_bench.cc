// The additive oscillator at 440 Hz, 48 kHz, with its 45 audible partials
// all sounding: one second of audio per iteration. realtime_factor is
// seconds of audio produced per second of wall time.
#include <benchmark/benchmark.h>

#include "music_dsp/dsp/harmonic_oscillator.h"

namespace {

using Quillmar::MusicDSP::DSP::HarmonicOscillator;

void BM_HarmonicOscillator45Partials(benchmark::State& state) {
  constexpr int kRate = 48000;
  HarmonicOscillator osc;
  osc.setSampleRate(kRate);
  osc.setFrequency(440.0f);
  for (int i = 0; i < 45; ++i) osc.setPartialAmplitude(i, 1.0f / static_cast<float>(i + 1));
  float sink = 0.0f;
  for (auto _ : state) {
    for (int n = 0; n < kRate; ++n) sink += osc.nextSample();
    benchmark::DoNotOptimize(sink);
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HarmonicOscillator45Partials)->Unit(benchmark::kMillisecond);

}  // namespace
