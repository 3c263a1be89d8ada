// The model engine: KIVOEngineCreateFromBuffer of a 20 MB container (parse,
// decrypt, pack, model XML, decoder Init of a 2048 -> 2560 InnerProduct) in
// ms, and FerrolinDecoder::Forward of the 40 -> 64 -> 8 test network against
// the same work on the runtime directly (set the input, run, copy the
// output out), paired by kivo_bench::RunAgainstPeer: ratio = decoder time /
// direct time, the decoder's per-call overhead shown beside it in
// microseconds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/thrustor.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

std::string Blob(const kivo_test::DenseNetwork& net) {
  std::string blob;
  kivo_test::AppendU64(blob, net.description.size());
  blob += net.description;
  kivo_test::AppendU64(blob, net.weights.size());
  return blob + net.weights;
}

void BM_EngineCreateFromBuffer20MB(benchmark::State& state) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({2048, 2560}, 3);
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("VadModel", "ferrolin", "big_model"), net.description, net.weights);
  for (auto _ : state) {
    KIVOEngine engine = nullptr;
    const int32_t status =
        KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), nullptr, 4);
    KIVOEngineFree(engine);
    if (status != 0) return state.SkipWithError("engine creation failed");
  }
  state.counters["container_MB"] = static_cast<double>(container.size()) / 1e6;
}
BENCHMARK(BM_EngineCreateFromBuffer20MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecoderForwardVsThrustor(benchmark::State& state) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 7);
  kivo::FerrolinDecoder decoder;
  ferrolin::Thrustor direct;
  if (decoder.Init(Blob(net), 0, 0, 0, 2) != 0 ||
      direct.Init(net.description, net.weights.data(), static_cast<int64_t>(net.weights.size()),
                  {}) != 0) {
    return state.SkipWithError("network not built");
  }
  const std::vector<float> x = kivo_test::RandomFloats(40, 1);
  const std::vector<kivo::NamedTensor> inputs = {kivo::NamedTensor("data", {1, 40}, x.data(), 0)};
  const std::vector<std::string> names = {net.output};
  std::vector<std::vector<float>> outputs;
  std::vector<float> direct_out(8);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const int status = decoder.Forward(inputs, names, &outputs);
        benchmark::DoNotOptimize(outputs.data());
        return status;
      },
      [&] {
        if (direct.SetInput("data", x.data(), 40 * 4) != 0 || direct.Forward() != 0) return false;
        const ferrolin::BlobView view = direct.GetOutput(net.output);
        if (view.data == nullptr) return false;
        std::memcpy(direct_out.data(), view.data, 8 * sizeof(float));
        benchmark::DoNotOptimize(direct_out.data());
        return true;
      });
  if (state.error_occurred()) return;
  state.counters["overhead_us"] = 1e3 * (state.counters["ours_ms"] - state.counters["peer_ms"]);
}
BENCHMARK(BM_DecoderForwardVsThrustor)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
