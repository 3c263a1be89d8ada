// "MssAccModelTf" over 30 s of 44.1 kHz stereo on a test network of its
// design's shapes (a sigmoid mask over each 1024-bin x 256-frame x 2-channel
// chunk), built from a model pack the way the engine loads it. The whole
// Forward, and the same work through the shared front end with the same
// decoder, split into the network calls (network_share) and the rest, the
// chunks' analysis, layout, write-back and overlap-add (front_end_share),
// each a share of their sum.
// realtime_factor: seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "kivo_engine/src/models/separation/mss_acc_model_tf.h"
#include "kivo_engine/src/models/separation/separation_front_end.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr int kSamples = kSeconds * kRate;  // per channel
constexpr int kBlock = 1024 * 256 * 2;

// Two channels one after the other.
std::vector<float> Mixture() {
  std::vector<float> x(2 * static_cast<size_t>(kSamples));
  for (int i = 0; i < kSamples; ++i) {
    const float a =
        0.3f * std::sin(0.021f * i) + 0.1f * std::sin(0.37f * i + 0.002f * std::sin(0.001f * i));
    x[static_cast<size_t>(i)] = a;
    x[static_cast<size_t>(kSamples + i)] = 0.8f * a + 0.05f * std::sin(0.11f * i);
  }
  return x;
}

struct Loaded {
  Loaded()
      : pack(kivo_test::ModelXml("MssAccModelTf", "ferrolin", "bench_model",
                                 "<input_dims>1024 256 2</input_dims>"
                                 "<input_node_name>mag</input_node_name>"
                                 "<output_node_name>mask</output_node_name>"),
             "1 1 0\nmag 1 1024 256 2 4 0\nSigmoid mask mag mask\n", "") {
    status = model.Init(pack.model());
  }
  kivo_test::HeldModelPack pack;
  kivo::MssAccModelTf model;
  int status = 0;
};

void BM_MssAccModelTf30s(benchmark::State& state) {
  Loaded l;
  if (l.status != 0 || l.model.decoder() == nullptr) return state.SkipWithError("Init failed");
  const std::vector<float> x = Mixture();
  std::vector<kivo::Tensor> inputs;
  inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data());
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    const int status = l.model.Forward(inputs, &outputs, nullptr);
    if (status != 0 || outputs.empty()) return state.SkipWithError("Forward failed");
    benchmark::DoNotOptimize(outputs[0].FloatData());
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MssAccModelTf30s)->Unit(benchmark::kMillisecond);

void BM_MssAccModelTf30sStages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Loaded l;
  if (l.status != 0 || l.model.decoder() == nullptr) return state.SkipWithError("Init failed");
  const std::vector<float> x = Mixture();
  kivo::BasicDecoder& decoder = *l.model.decoder();
  const std::vector<int64_t> shape{1, 1024, 256, 2};
  const std::vector<std::string> names{"mask"};
  double total = 0.0, network = 0.0;
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    kivo::SeparationFrontEnd fe(l.model.settings(), kivo::SeparationLayout::kBinFrameChannel,
                                false);
    const auto t0 = Clock::now();
    if (fe.Analyse(x.data(), kSamples, 2) != 0) return state.SkipWithError("Analyse failed");
    std::vector<kivo::NamedTensor> in(1);
    const int status = fe.RunChunks(
        [&](int, const float* block, const float*, std::vector<std::vector<float>>* answer) {
          in[0] = kivo::NamedTensor("mag", shape, block, 0);
          const auto n0 = Clock::now();
          const int called = decoder.ForwardInto(in, names, answer);
          network += std::chrono::duration<double>(Clock::now() - n0).count();
          return called;
        });
    if (status != 0 || fe.block_values() != kBlock) return state.SkipWithError("network failed");
    fe.Synthesise(&outputs);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (outputs.empty() || outputs[0].ElementCount() != 2 * int64_t{kSamples}) {
      return state.SkipWithError("Synthesise failed");
    }
  }
  if (total > 0.0) {
    state.counters["front_end_share"] = (total - network) / total;
    state.counters["network_share"] = network / total;
  }
}
BENCHMARK(BM_MssAccModelTf30sStages)->Unit(benchmark::kMillisecond);

}  // namespace
