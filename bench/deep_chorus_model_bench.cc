// "DeepChorusModel" on a 3-minute song at 22.05 kHz with the model's
// default front end (2048-point spectra every 1024 samples, 96 mel bands,
// windows of 100 frames pooled by 6, every 5 pooled frames) and a generated
// network of its shapes: 111 windows of [100, 96] values in one batch, 100
// chorus and 100 boundary probabilities each (one inner product and a
// sigmoid). The whole Forward per iteration, segment selection included.
// No peer does this work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/deep_chorus_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kRate = 22050;
constexpr int kSeconds = 180;
// (3969000 / 1024 + 2) padded hops give 647 pooled frames: 111 windows.
constexpr int kWindows = 111;
constexpr int kWindowValues = 100 * 96;

struct ChorusNetwork {
  std::string description;
  std::string weights;
};

ChorusNetwork MakeChorusNetwork() {
  ChorusNetwork net;
  net.description = "1 2 0\ndata " + std::to_string(kWindows) + " 1 1 " +
                    std::to_string(kWindowValues) +
                    " 4 0\nInnerProduct fc1 200 1 0 4 0 4 0 4 0 data fc1\nSigmoid prob fc1 prob\n";
  kivo_test::AppendFloats(&net.weights,
                          kivo_test::RandomFloats(size_t{200} * kWindowValues, 5, 0.02f));
  kivo_test::AppendFloats(&net.weights, kivo_test::RandomFloats(200, 6, 0.5f));
  return net;
}

void BM_DeepChorusPerSong(benchmark::State& state) {
  const std::vector<float> audio =
      kivo_test::RandomFloats(static_cast<size_t>(kRate) * kSeconds, 3, 0.3f);
  const ChorusNetwork net = MakeChorusNetwork();
  const kivo_test::HeldModelPack pack(
      kivo_test::ModelXml("DeepChorusModel", "ferrolin", "chorus_model",
                          "<input_node_name>data</input_node_name><output_node_prob_name>prob"
                          "</output_node_prob_name><sample_rate>22050</sample_rate>"),
      net.description, net.weights);
  kivo::DeepChorusModel model;
  if (model.Init(pack.model()) != 0 || model.decoder() == nullptr) {
    state.SkipWithError("model init failed");
    return;
  }
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                     audio.data());
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    outputs.clear();
    const int status = model.Forward(input, &outputs, nullptr);
    if (status != 0 || outputs.size() != 2 || outputs[1].ElementCount() < 17) {
      state.SkipWithError("forward failed");
      return;
    }
    benchmark::DoNotOptimize(outputs[1].FloatData());
  }
  state.counters["songs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeepChorusPerSong)->Unit(benchmark::kMillisecond);

}  // namespace
