// What the cascade adds around its children, and what the command reader adds
// around yaml-cpp. Each benchmark times ours and the direct form in the same
// loop and reports ratio = our time / direct time.
#include <benchmark/benchmark.h>

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"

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
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i, ++t)
      a[i] = b[i] = 0.1f * std::sin(0.05f * static_cast<float>(t));
    std::vector<ostrel::Bus> busA{ostrel::Bus("master", &pa, 1, kBlock)};
    std::vector<ostrel::Bus> busB{ostrel::Bus("master", &pb, 1, kBlock)};
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(cascade.process(busA));
    ours += Seconds(start);
    start = Clock::now();
    ns->process(busB);
    benchmark::DoNotOptimize(agc->process(busB));
    direct += Seconds(start);
  }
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
