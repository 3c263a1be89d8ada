// The batch executor's cost per request: the C-interface round trip
// (KIVOExecutorSetInput, KIVOExecutorForward, KIVOGetOutput) of the
// 40 -> 64 -> 8 test network against FerrolinDecoder::Forward of the same
// decoder on the same input alone, paired by kivo_bench::RunAgainstPeer:
// ratio = round trip / decoder, and the executor's overhead per call in
// microseconds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

// Feeds its input to the network as "data" and answers the last layer.
class BenchNetworkModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    // Answers a nonzero status when there is no decoder or no input, before inputs[0] is touched.
    if (decoder_ == nullptr || inputs.empty()) return 461;
    const int status = decoder_->Forward(
        {kivo::NamedTensor("data", {inputs[0].ElementCount()}, inputs[0].Data(), 0)}, {"fc2"},
        &results_);
    // A decoder failure is passed on as it is, and results_ is read only after success.
    if (status != 0) return status;
    outputs->emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(results_[0].size())}),
                          0, results_[0].data());
    return 0;
  }

 private:
  // A member rather than a local, so the memory whose pointer goes to the output tensor outlives
  // Forward. The next Forward writes into it again.
  std::vector<std::vector<float>> results_;
};

void BM_ExecutorRoundTripVsDecoderForward(benchmark::State& state) {
  // The name given here must match the one in the model XML below, and the hook has to be in place
  // before the engine is created from that container.
  kivo_test::ScopedModelCreator hook("BenchNetworkModel",
                                     kivo_test::CreatorOf<BenchNetworkModel>());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 7);
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("BenchNetworkModel", "ferrolin", "dense_model"), net.description,
      net.weights);
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  // The steps depend on each other in this order, and || stops at the first nonzero status.
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), nullptr, 4) != 0 ||
      KIVOExecutorCreate(engine, &executor, "dense_model") != 0 ||
      KIVOExecutorStart(executor) != 0) {
    KIVOEngineFree(engine);
    return state.SkipWithError("executor not started");
  }
  // Reaches behind the C handle for the decoder the executor's model uses, so both sides run the
  // same network instance. The shared pointer stays in scope because decoder is only a raw
  // pointer.
  const std::shared_ptr<kivo::BasicModel> model =
      static_cast<kivo::Engine*>(engine)->GetModel("dense_model");
  kivo::BasicDecoder* decoder = model->decoder().get();

  const std::vector<float> x = kivo_test::RandomFloats(40, 1);
  const std::vector<kivo::NamedTensor> inputs = {kivo::NamedTensor("data", {40}, x.data(), 0)};
  const std::vector<std::string> names = {"fc2"};
  std::vector<std::vector<float>> direct;
  std::vector<float> y(8);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        // One full request: 40 floats in, a run, 8 floats out. && skips the remaining calls once
        // one fails. This side answers true for success, while the peer below answers the
        // decoder's status, 0 for success.
        const bool ok = KIVOExecutorSetInput(executor, x.data(), 40, 0, 0) == 0 &&
                        KIVOExecutorForward(executor) == 0 &&
                        KIVOGetOutput(executor, 0, y.data(), 8) == 0;
        benchmark::DoNotOptimize(y.data());
        return ok;
      },
      [&] {
        // The same 40 values and output name as the round trip, without the executor calls around
        // them.
        const int status = decoder->Forward(inputs, names, &direct);
        benchmark::DoNotOptimize(direct.data());
        return status;
      });
  // The two times are in milliseconds, so 0.012 against 0.010 gives 2 microseconds of overhead.
  // After an error the counter is left out, but the frees below still run.
  if (!state.error_occurred()) {
    state.counters["overhead_us"] = 1e3 * (state.counters["ours_ms"] - state.counters["peer_ms"]);
  }
  // The executor was created from the engine, so it is freed first.
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}
BENCHMARK(BM_ExecutorRoundTripVsDecoderForward)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
