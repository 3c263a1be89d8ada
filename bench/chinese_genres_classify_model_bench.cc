// "ChineseGenreClassifyModel" per minute of 22.05 kHz audio with the
// model's default front end (1024-point spectra every 256 samples, 128 mel
// bands) and a generated network of its shapes: two 30-second segments of
// [1, 1, 128, 2584] values, four genre scores each. The whole Forward per
// iteration, reported per minute of audio. No peer does this work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/chinese_genres_classify_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kRate = 22050;
constexpr int kSeconds = 60;
constexpr int kMelDim = 128;
// Frames of one 30-second segment: n / hop + 1 with reflected margins.
constexpr int kFrames = 30 * kRate / 256 + 1;

void BM_ChineseGenresClassifyPerMinute(benchmark::State& state) {
  const std::vector<float> audio =
      kivo_test::RandomFloats(static_cast<size_t>(kRate) * kSeconds, 3, 0.3f);
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({kMelDim * kFrames, 4});
  const kivo_test::HeldModelPack pack(
      kivo_test::ModelXml("ChineseGenreClassifyModel", "ferrolin", "genre_model",
                          "<input_node_name>data</input_node_name><output_node_name>" +
                              net.output + "</output_node_name>"),
      net.description, net.weights);
  kivo::ChineseGenresClassifyModel model;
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
    if (status != 0 || outputs.size() != 1 || outputs[0].ElementCount() != 4) {
      state.SkipWithError("forward failed");
      return;
    }
    benchmark::DoNotOptimize(outputs[0].FloatData());
  }
  state.counters["audio_minutes_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChineseGenresClassifyPerMinute)->Unit(benchmark::kMillisecond);

}  // namespace
