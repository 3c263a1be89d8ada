// What the model node adds to a network's own cost: a minute of 100-frame/s,
// 80-dim features pushed frame by frame into the node's input ring, a pass
// after every frame (39-frame windows every 13 frames, outputs drained), set
// against the same windows copied by hand and handed to the decoder
// directly. The network is a small 1-D convolution so that the node's share
// shows. Reported per input frame; ratio = node time / direct time, paired by
// kivo_bench::RunAgainstPeer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/model_node.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kDim = 80;
constexpr int kWindow = 39;
constexpr int kShift = 13;
constexpr int kFrames = 60 * 100;
constexpr int kOutputs = 4;  // channels per output frame

void BM_ModelNodeOverhead(benchmark::State& state) {
  const kivo_test::Conv1dNetwork net = kivo_test::MakeConv1dNetwork(kWindow, kDim, 36, kOutputs);
  const std::string text = kivo_test::BuildModelPack(
      {{"model",
        {{"xml", kivo_test::ModelXml("VadModel", "ferrolin", "vad",
                                     "<input_node_name>data</input_node_name><output_node_name>conv"
                                     "</output_node_name><output_shape>1 4 " +
                                         std::to_string(kOutputs) + "</output_shape>")},
         {"config", net.description},
         {"model", net.weights}}}});
  const kivo::ModelPack pack(text);
  auto model = std::make_shared<kivo::BasicModel>();
  if (model->Init(*pack.FindSubmodel("model")) != 0 || model->decoder() == nullptr) {
    state.SkipWithError("model not built");
    return;
  }
  kivo::ModelNode node("vad_ferrolin", model);
  kivo::MatrixBuff in, out;
  if (!node.usable() || in.buffer.Grow(kDim, 4 * kWindow) != 0 ||
      out.buffer.Grow(kOutputs, 64) != 0) {
    state.SkipWithError("node not set up");
    return;
  }
  const std::vector<float> features = kivo_test::RandomFloats(size_t{kFrames} * kDim, 3, 1.0f);
  const int windows = (kFrames - kWindow) / kShift + 1;
  kivo::BasicDecoder& decoder = *model->decoder();
  std::vector<float> window(size_t{kWindow} * kDim);
  const std::vector<kivo::NamedTensor> tensors = {
      kivo::NamedTensor("data", {1, kWindow, kDim}, window.data(), 0)};
  const std::vector<std::string> names = {"conv"};
  std::vector<std::vector<float>> results;

  // Each side answers whether every window ran; the node starts each run
  // from an empty ring.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        in.buffer.Reset();
        node.Reset();
        int runs = 0;
        int refused = 0;
        for (int f = 0; f < kFrames; ++f) {
          {
            kivo::MatrixBuffLock lock(&in);
            refused +=
                in.buffer.PushFrame(features.data() + static_cast<size_t>(f) * kDim, kDim) != 0;
          }
          if (node.Process({&in}, {&out}, false)) ++runs;
          out.buffer.Reset();
        }
        return refused == 0 && runs == windows && node.forward_status() == 0;
      },
      [&] {
        int direct_runs = 0;
        for (int start = 0; start + kWindow <= kFrames; start += kShift) {
          std::memcpy(window.data(), features.data() + static_cast<size_t>(start) * kDim,
                      window.size() * sizeof(float));
          if (decoder.Forward(tensors, names, &results) == 0) ++direct_runs;
          benchmark::DoNotOptimize(results.data());
        }
        return direct_runs == windows;
      });
  if (state.error_occurred()) return;
  const double msToNsPerFrame = 1e6 / kFrames;
  state.counters["node_ns_per_frame"] = msToNsPerFrame * state.counters["ours_ms"];
  state.counters["direct_ns_per_frame"] = msToNsPerFrame * state.counters["peer_ms"];
  state.counters["overhead_ns_per_frame"] =
      msToNsPerFrame * (state.counters["ours_ms"] - state.counters["peer_ms"]);
}
BENCHMARK(BM_ModelNodeOverhead)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
