// "PhasenModel" and "SpeechEnhanceModel" over 60 s of 16 kHz audio, each on
// a test network of its design's shapes (a sigmoid over one 96000-sample
// window; a sigmoid mask over one 128 x 513 chunk of magnitudes), built
// from model packs the way the engine loads them. realtime_factor: seconds
// of audio per second of processing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivo_engine/src/models/whole_signal/phasen_model.h"
#include "kivo_engine/src/models/whole_signal/speech_enhance_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kRate = 16000;
// 10 hops of 86400 and one window of 96000: every network run sees a whole
// window, tail included.
constexpr int kSamples = 60 * kRate;

std::vector<float> Audio() {
  std::vector<float> x(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    x[i] = 0.3f * std::sin(0.021f * i) +
           0.1f * std::sin(0.37f * i + 0.002f * i * std::sin(0.001f * i));
  }
  return x;
}

// One sigmoid layer from `input` (width values) to `output`.
std::string SigmoidNetwork(const std::string& input, const std::string& output, int width) {
  return "1 1 0\n" + input + " 1 1 1 " + std::to_string(width) + " 4 0\nSigmoid " + output + " " +
         input + " " + output + "\n";
}

template <class Model>
void RunWholeSignal(benchmark::State& state, const std::string& key, const std::string& params,
                    const std::string& network) {
  const std::string xml = kivo_test::ModelXml(key, "ferrolin", "bench_model", params);
  const kivo_test::HeldModelPack pack(xml, network, "");
  Model model;
  if (model.Init(pack.model()) != 0) return state.SkipWithError("model Init failed");
  const std::vector<float> x = Audio();
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({kSamples}), 0, x.data());
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    outputs.clear();
    const int status = model.Forward(inputs, &outputs, nullptr);
    if (status != 0 || outputs.empty()) return state.SkipWithError("Forward failed");
    benchmark::DoNotOptimize(outputs[0].FloatData());
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PhasenModel60s(benchmark::State& state) {
  RunWholeSignal<kivo::PhasenModel>(state, "PhasenModel", "",
                                    SigmoidNetwork("input", "819", 96000));
}
BENCHMARK(BM_PhasenModel60s)->Unit(benchmark::kMillisecond);

void BM_SpeechEnhanceModel60s(benchmark::State& state) {
  RunWholeSignal<kivo::SpeechEnhanceModel>(
      state, "SpeechEnhanceModel", "<input_dims>1 128 513</input_dims><mul_mag>true</mul_mag>",
      SigmoidNetwork("spec_feature", "crnn/output_spec", 128 * 513));
}
BENCHMARK(BM_SpeechEnhanceModel60s)->Unit(benchmark::kMillisecond);

}  // namespace
