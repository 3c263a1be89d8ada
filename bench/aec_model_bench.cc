// "AecModel" per second of 16 kHz audio (render noise, its echo 20 ms later
// at half level plus a little noise) with a random test network of the
// model's shapes (two inputs of 3 x 161 log spectra, a sigmoid mask of 161
// gains). Beside the whole second, the three stages it is made of are timed
// alone on the same second: the delay estimation (render history and delay
// controller per 10 ms frame), the linear canceller (five partitions) and
// the network; their shares are their times over the model's. There is no
// peer: no library does this chain. realtime_factor is audio seconds per
// second of the model's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/echo_peer_cancellers.h"
#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"
#include "kivo_engine/src/audio/aec/tde_delay_controller.h"
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"
#include "kivo_engine/src/models/aec/aec_model.h"
#include "kivo_engine/src/models/aec/tests/aec_test_network.h"
#include "kivo_engine/src/testing/model_pack_builder.h"

namespace {

constexpr int kRate = 16000, kBlock = 160, kBins = 161;

template <typename Work>
double Seconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AecModel16kPerSecondWithStageShares(benchmark::State& state) {
  const echo_bench::Signals s(kRate);  // 16-bit range
  std::vector<float> mic(s.capture), ref(s.render);
  for (float& v : mic) v /= 32768.f;
  for (float& v : ref) v /= 32768.f;
  const kivo_test::AecNetwork net = kivo_test::MakeAecNetwork(kBins, kBins, 3);
  const kivo_test::HeldModelPack pack(kivo_test::AecModelXml(), net.description, net.weights);
  kivo::AecModel model;
  if (model.Init(pack.model()) != 0) {
    state.SkipWithError("AecModel refused the test pack");
    return;
  }
  const size_t blocks = mic.size() / kBlock;
  std::vector<std::vector<kivo::Tensor>> inputs(blocks);
  std::vector<std::vector<float>> joined(blocks);
  for (size_t k = 0; k < blocks; ++k) {
    joined[k].assign(mic.begin() + k * kBlock, mic.begin() + (k + 1) * kBlock);
    joined[k].insert(joined[k].end(), ref.begin() + k * kBlock, ref.begin() + (k + 1) * kBlock);
    inputs[k] = {kivo::Tensor(kivo::TensorDims::FromVector({2 * kBlock}), 0, joined[k].data())};
  }
  const kivo::AecConfig config;
  kivo::TdeRenderBuffer history(config, kRate);
  kivo::TdeDelayController controller(config, kRate);
  controller.Reset(true);
  kivo::LinearEchoCanceller canceller(config, kRate, 2 * kBlock, 5);
  std::vector<float> features0 = kivo_test::RandomFloats(3 * kBins, 1, 4.0f);
  std::vector<float> features1 = kivo_test::RandomFloats(3 * kBins, 2, 4.0f);
  const std::vector<kivo::NamedTensor> network_inputs = {
      kivo::NamedTensor("data0", {1, 1, kBins, 3}, features0.data(), 0),
      kivo::NamedTensor("data1", {1, 1, 1, 3 * kBins}, features1.data(), 0)};
  const std::vector<std::string> names = {"Sigmoid_20"};
  std::vector<std::vector<float>> mask;
  std::vector<kivo::Tensor> outputs;
  std::vector<float> block(kBlock);

  double model_s = 0, tde_s = 0, linear_s = 0, network_s = 0;
  for (auto _ : state) {
    bool ok = true;
    const double whole = Seconds([&] {
      for (size_t k = 0; k < blocks; ++k) ok = ok && model.Forward(inputs[k], &outputs, nullptr) == 0;
    });
    tde_s += Seconds([&] {
      for (size_t k = 0; k < blocks; ++k) {
        history.Insert(kivocore::span<const float>(s.render.data() + k * kBlock, kBlock));
        history.PrepareCaptureProcessing();
        const kivo::DelayEstimate d = controller.GetDelay(
            history.downsampled_render(),
            kivocore::span<const float>(s.capture.data() + k * kBlock, kBlock));
        benchmark::DoNotOptimize(d.delay);
      }
    });
    linear_s += Seconds([&] {
      for (size_t k = 0; k < blocks; ++k) {
        std::copy_n(s.capture.begin() + k * kBlock, kBlock, block.begin());
        canceller.Process(kivocore::span<const float>(s.render.data() + k * kBlock, kBlock), block,
                          false);
      }
    });
    network_s += Seconds([&] {
      for (size_t k = 0; k < blocks; ++k) {
        ok = ok && model.decoder()->ForwardInto(network_inputs, names, &mask) == 0;
      }
    });
    if (!ok) {
      state.SkipWithError("a model or network run failed");
      return;
    }
    model_s += whole;
    state.SetIterationTime(whole);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["model_ms_per_s"] = 1e3 * model_s / n;
  state.counters["tde_share"] = tde_s / model_s;
  state.counters["linear_canceller_share"] = linear_s / model_s;
  state.counters["network_share"] = network_s / model_s;
  state.counters["realtime_factor"] = n / model_s;
}
BENCHMARK(BM_AecModel16kPerSecondWithStageShares)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
