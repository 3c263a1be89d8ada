// "AudioMetricsModel" over a minute of 44.1 kHz stereo (a tone pair in
// noise): one Forward per iteration, with the level statistics only, the
// phase check only, the cutoff analysis only, and all three.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/audio_metrics/audio_metrics_model.h"

namespace {

// Indexed by the benchmark argument together with kLabels, so both arrays must keep the same order
// and length, and DenseRange below must cover the same indices.
const char* const kParams[] = {
    "{\"num_channel\": 2, \"rms_stats\": true}",
    "{\"num_channel\": 2, \"phase_check\": true}",
    "{\"num_channel\": 2, \"cutoff_freq\": true}",
    "{\"num_channel\": 2, \"cutoff_freq\": true, \"phase_check\": true, \"rms_stats\": true}",
};
const char* const kLabels[] = {"rms_stats", "phase_check", "cutoff_freq", "all"};

void BM_AudioMetricsModelMinuteStereo44k(benchmark::State& state) {
  const int64_t frames = 60 * 44100;
  std::vector<float> samples(static_cast<size_t>(2 * frames));
  // The fixed seed gives all four cases the same noise.
  std::mt19937 generator(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (int64_t i = 0; i < frames; ++i) {
    samples[2 * i] = 0.3f * std::sin(0.0627f * i) + noise(generator);
    // The right channel is the same tone of about 440 Hz, quieter and 1 radian ahead, so the
    // channels are related but not identical.
    samples[2 * i + 1] = 0.2f * std::sin(0.0627f * i + 1.0f) + noise(generator);
  }
  kivo::AudioMetricsModel model(1024, 1024, 2, 512, 3, -85.0f, 1024, 4096);
  kivo::BaseContext context;
  // The parameters travel in the context, not the constructor, so one model setup serves all four
  // cases.
  context.SetParams(kivo::JsonParse(kParams[state.range(0)]));
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    if (model.Forward(inputs, &outputs, &context) != 0 || outputs.size() != 1) {
      state.SkipWithError("Forward failed");
      break;
    }
    benchmark::DoNotOptimize(outputs[0].Data());
  }
  state.SetLabel(kLabels[state.range(0)]);
  // Each iteration handles one minute of audio, so iterations per second are minutes per second:
  // 20 ms per Forward gives 50.
  state.counters["minutes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioMetricsModelMinuteStereo44k)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
