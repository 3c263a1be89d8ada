// What the cascade adds around its children, and what the command reader adds
// around yaml-cpp. Each benchmark times ours and the direct form in the same
// loop and reports ratio = our time / direct time.
#include <benchmark/benchmark.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"
#include "audio_effect/src/utils/profiler/ae_instrument_profiler.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "noise_suppression" then "agc" at 16 kHz mono in 10 ms blocks: through a
// cascade against the two effects called one after the other.
void BM_CascadeChain(benchmark::State& state) {
  constexpr int kRate = 16000, kBlock = 160;
  EffectFactory& factory = EffectFactory::instance();
  ostrel::CascadeEffect cascade(kRate, 1);
  cascade.addEffect(factory.create("noise_suppression", kRate, 1));
  cascade.addEffect(factory.create("agc", kRate, 1));
  auto ns = factory.create("noise_suppression", kRate, 1);
  auto agc = factory.create("agc", kRate, 1);
  std::vector<float> a(kBlock), b(kBlock);
  float* pa = a.data();
  float* pb = b.data();
  double ours = 0, direct = 0;
  int64_t t = 0;
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i, ++t)
      a[i] = b[i] = 0.1f * std::sin(0.05f * static_cast<float>(t));
    std::vector<ostrel::Bus> busA{ostrel::Bus("master", &pa, 1, kBlock)};
    std::vector<ostrel::Bus> busB{ostrel::Bus("master", &pb, 1, kBlock)};
    Clock::time_point start = Clock::now();
    failed |= cascade.process(busA) < 0;
    ours += Seconds(start);
    start = Clock::now();
    failed |= ns->process(busB) < 0;
    failed |= agc->process(busB) < 0;
    direct += Seconds(start);
  }
  if (failed) state.SkipWithError("a timed process call failed");
  state.counters["ratio"] = ours / direct;
}
BENCHMARK(BM_CascadeChain);

// One hundred commands: the command reader against a bare YAML::Load.
void BM_CommandListParse(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text += "- effect: agc\n  parameter:\n    gain: " + std::to_string(i) +
            "\n    bands: [1, 0.5]\n  input: [master]\n";
  }
  ostrel::YAMLParse4Cmd reader;
  double ours = 0, direct = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(reader.loadFromString(text));
    ours += Seconds(start);
    start = Clock::now();
    YAML::Node document = YAML::Load(text);
    benchmark::DoNotOptimize(document);
    direct += Seconds(start);
  }
  state.counters["ratio"] = ours / direct;
}
BENCHMARK(BM_CommandListParse);

}  // namespace

namespace {

// A chain of ten effects taken as a chunk and restored into a new cascade,
// against yaml-cpp emitting and loading the same document.
void BM_CascadeChunkRoundTrip(benchmark::State& state) {
  std::string commands;
  for (int i = 0; i < 10; ++i) {
    commands += i % 2 ? "- effect: limiter\n  parameter: {gain: 0.5}\n"
                      : "- effect: agc\n  parameter: {gain_db: 4}\n";
  }
  ostrel::CascadeEffect original(48000, 2);
  original.setResRoot("/data/res/");
  original.loadPresetFromText(commands);
  int32_t length = 0;
  const YAML::Node document = YAML::Load(original.getParameterAsChunk(&length));
  double ours = 0, direct = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const char* chunk = original.getParameterAsChunk(&length);
    ostrel::CascadeEffect restored(48000, 2);
    restored.setParameterFromChunk(chunk, length);
    ours += Seconds(start);
    start = Clock::now();
    std::stringstream text;
    text << document;
    YAML::Node back = YAML::Load(text.str());
    benchmark::DoNotOptimize(back);
    direct += Seconds(start);
  }
  state.counters["ratio"] = ours / direct;
}
BENCHMARK(BM_CascadeChunkRoundTrip);

// One profiled section against the two clock reads it stands for.
void BM_ProfilerSection(benchmark::State& state) {
  ae_profiler_init();
  double ours = 0, direct = 0;
  constexpr int kPairs = 1000;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      ae_profiler_enter("section", 0);
      ae_profiler_leave("section", 0);
    }
    ours += Seconds(start);
    start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      benchmark::DoNotOptimize(std::chrono::steady_clock::now());
      benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
    direct += Seconds(start);
  }
  ae_profiler_release();
  state.counters["ratio"] = ours / direct;
}
BENCHMARK(BM_ProfilerSection);

}  // namespace
