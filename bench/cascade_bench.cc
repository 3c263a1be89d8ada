// What the cascade adds around its children, what the command reader adds
// around yaml-cpp, what a chunk round trip adds around yaml-cpp's emitter
// and reader, and what a profiled section adds around its two clock reads.
// Each pairs ours with the direct form through kivo_bench::RunAgainstPeer:
// ratio = our time / direct time, every timed call's answer checked.
#include <benchmark/benchmark.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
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
#include "bench/peer_ratio.h"

namespace {

// "noise_suppression" then "agc" over one second at 16 kHz mono in 10 ms
// blocks: through a cascade against the two effects called one after the
// other on the same blocks.
void BM_CascadeChain(benchmark::State& state) {
  constexpr int kRate = 16000, kBlock = 160;
  EffectFactory& factory = EffectFactory::instance();
  ostrel::CascadeEffect cascade(kRate, 1);
  cascade.addEffect(factory.create("noise_suppression", kRate, 1));
  cascade.addEffect(factory.create("agc", kRate, 1));
  auto ns = factory.create("noise_suppression", kRate, 1);
  auto agc = factory.create("agc", kRate, 1);
  if (cascade.getEffectCount() != 2 || ns == nullptr || agc == nullptr) {
    state.SkipWithError("the effects could not be made");
    return;
  }
  std::vector<float> signal(kRate);
  for (int t = 0; t < kRate; ++t) signal[t] = 0.1f * std::sin(0.05f * static_cast<float>(t));
  std::vector<float> a(kBlock), b(kBlock);
  float* pa = a.data();
  float* pb = b.data();
  std::vector<ostrel::Bus> busA{ostrel::Bus("master", &pa, 1, kBlock)};
  std::vector<ostrel::Bus> busB{ostrel::Bus("master", &pb, 1, kBlock)};
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int at = 0; at + kBlock <= kRate; at += kBlock) {
          std::copy_n(signal.begin() + at, kBlock, a.begin());
          if (cascade.process(busA) < 0) return false;
        }
        return true;
      },
      [&] {
        for (int at = 0; at + kBlock <= kRate; at += kBlock) {
          std::copy_n(signal.begin() + at, kBlock, b.begin());
          if (ns->process(busB) < 0 || agc->process(busB) < 0) return false;
        }
        return true;
      });
}
BENCHMARK(BM_CascadeChain)->UseManualTime()->Unit(benchmark::kMillisecond);

// One hundred commands: the command reader against a bare YAML::Load.
void BM_CommandListParse(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text += "- effect: agc\n  parameter:\n    gain: " + std::to_string(i) +
            "\n    bands: [1, 0.5]\n  input: [master]\n";
  }
  ostrel::YAMLParse4Cmd reader;
  kivo_bench::RunAgainstPeer(
      state, [&] { return reader.loadFromString(text); },
      [&] {
        const YAML::Node document = YAML::Load(text);
        return document.IsSequence() && document.size() == 100;
      });
}
BENCHMARK(BM_CommandListParse)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
  const char* first = original.getParameterAsChunk(&length);
  if (original.getEffectCount() != 10 || first == nullptr) {
    state.SkipWithError("the chain could not be made");
    return;
  }
  const YAML::Node document = YAML::Load(first);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const char* chunk = original.getParameterAsChunk(&length);
        if (chunk == nullptr) return false;
        ostrel::CascadeEffect restored(48000, 2);
        restored.setParameterFromChunk(chunk, length);
        return restored.getEffectCount() == 10;
      },
      [&] {
        std::stringstream text;
        text << document;
        const YAML::Node back = YAML::Load(text.str());
        return back.size() == document.size();
      });
}
BENCHMARK(BM_CascadeChunkRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One thousand profiled sections against the two clock reads each stands
// for. The profiler answers nothing, so neither side has a status.
void BM_ProfilerSection(benchmark::State& state) {
  ae_profiler_init();
  constexpr int kPairs = 1000;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int i = 0; i < kPairs; ++i) {
          ae_profiler_enter("section", 0);
          ae_profiler_leave("section", 0);
        }
      },
      [&] {
        for (int i = 0; i < kPairs; ++i) {
          benchmark::DoNotOptimize(std::chrono::steady_clock::now());
          benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        }
      });
  ae_profiler_release();
}
BENCHMARK(BM_ProfilerSection)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
