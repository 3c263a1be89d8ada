// Training in the inference runtime: one training step of a small network
// (data -> InnerProduct -> Sigmoid -> InnerProduct with a sigmoid
// cross-entropy attached) against one forward pass of the same network, at
// 1 and 4 threads (ratio = step time / forward time); and the broadcasting
// Mul of a 1 x 64 x 64 x 64 map by a per-channel vector against oneDNN's
// binary primitive (ratio = our time / oneDNN's).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/thrustor.h"
#include "ferrolin/layers/tests/dnnl_reference.h"

namespace {

using ferrolin::Blob;

constexpr int kBatch = 64;
constexpr int kInputs = 32;
constexpr int kHidden = 64;

// Appends count floats as raw bytes in the machine's own order, four per value. The generator is
// passed by pointer so that successive calls continue one sequence instead of repeating it.
void PutRandom(std::vector<std::uint8_t>* bytes, int count, std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  for (int i = 0; i < count; ++i) {
    const float v = dist(*rng);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes->insert(bytes->end(), p, p + 4);
  }
}

void BM_TrainStepAgainstForward(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  // The text describes 32 inputs into 64 hidden units, a sigmoid, and one output per sample. The 3
  // in its first line matches the three layer lines after data.
  const std::string text = "1 3 0\ndata " + std::to_string(kBatch) + " 1 1 " +
                           std::to_string(kInputs) + " 4 0\nInnerProduct fc1 " +
                           std::to_string(kHidden) +
                           " 1 0 4 0 4 0 4 0 data fc1\nSigmoid sig fc1 sig\n"
                           "InnerProduct fc2 1 1 0 4 0 4 0 4 0 sig fc2\n";
  std::mt19937 rng(5);
  std::vector<std::uint8_t> weights;
  // Weights follow the order of the layers in the text, each matrix with its biases: 32 * 64 + 64
  // = 2112 floats for fc1, then 64 + 1 = 65 for fc2. A change to a layer size must be made in both
  // places.
  PutRandom(&weights, kInputs * kHidden + kHidden, &rng);
  PutRandom(&weights, kHidden + 1, &rng);
  ferrolin::Thrustor facade;
  facade.SetNumThreads(threads);
  // The order matters: the loss refers to fc2, which exists only once the network is built. The ||
  // stops at the first call that returns non-zero, so later ones never run on a failed setup.
  if (facade.Init(text, weights.data(), static_cast<std::int64_t>(weights.size()), {}) != 0 ||
      facade.AttachLoss({ferrolin::LossSpec{{"fc2"}, "SigmoidBinaryCrossEntropy", "loss", ""}}) != 0 ||
      facade.SetOptimizer(0, 0.05f, {}) != 0) {
    state.SkipWithError("network not built");
    return;
  }
  std::vector<float> input(static_cast<size_t>(kBatch) * kInputs);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& v : input) v = dist(rng);
  const ferrolin::BlobView label = facade.GetLabel("loss");
  // Labels alternate 0 and 1, giving 32 of each in the batch of 64. They are written once, before
  // the timed passes, unlike the input.
  for (int i = 0; i < kBatch; ++i) static_cast<float*>(label.data)[i] = static_cast<float>(i % 2);
  auto write_input = [&] {
    // Asks the facade for the data buffer on each call instead of keeping a pointer. Both sides
    // make this copy of 64 * 32 * 4 = 8192 bytes, so it adds the same cost to each time.
    std::memcpy(facade.GetOutput("data").data, input.data(), input.size() * 4);
  };
  float loss = 0;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        write_input();
        // Steps and forward passes run on the same facade, so a forward pass sees the weights as
        // the steps before it left them. The amount of work depends on the shapes, not on those
        // values.
        const int status = facade.TrainStep(&loss);
        benchmark::DoNotOptimize(loss);
        return status;
      },
      [&] {
        write_input();
        const int status = facade.Forward();
        benchmark::DoNotOptimize(facade.GetOutput("loss").data);
        return status;
      });
  state.SetLabel(std::to_string(threads) + " thread(s); ratio = step / forward");
}
BENCHMARK(BM_TrainStepAgainstForward)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Op2MulPerChannel(benchmark::State& state) {
  constexpr int kC = 64, kH = 64, kW = 64;
  auto store = std::make_shared<ferrolin::MemStore>();
  Blob a, b, arena;
  // Dimensions are given as batch, height, width, channels. The 64 values of b line up with the
  // last axis of a, so each channel of the map is multiplied by one value.
  a.AllocateZero(1, kH, kW, kC, 4, 0, 4, 0);
  b.AllocateZero(1, 1, 1, kC, 4, 0, 4, 0);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int i = 0; i < a.Count(); ++i) a.DataAs<float>()[i] = dist(rng);
  for (int i = 0; i < b.Count(); ++i) b.DataAs<float>()[i] = dist(rng);
  // The store receives pointers to these local blobs under the names in the layer line plus
  // "_output". The blobs are declared before the layer and so are destroyed after it.
  store->SetBlob("a_output", &a);
  store->SetBlob("b_output", &b);
  const std::string line = "OnnxOp2 m Mul a b m 4 0";
  const ferrolin::LayerEntry* entry = ferrolin::FindLayerEntry("OnnxOp2");
  std::shared_ptr<ferrolin::Layer> layer = entry->create();
  entry->parse(*layer, line, store);
  std::int64_t consumed = 0;
  // Mul has no weights, so the view is empty. Setup runs only if bind succeeds, and the output
  // size is read only after both have.
  if (entry->bind(*layer, ferrolin::BindArgs{store, ferrolin::WeightView(), &consumed}) !=
          ferrolin::kOk ||
      layer->Setup(store) != ferrolin::kOk) {
    state.SkipWithError("layer not built");
    return;
  }
  // The element size is 1, so the last dimension is a plain byte count. The layer writes into this
  // arena, which must outlive its forward passes.
  arena.AllocateZero(1, 1, 1, layer->OutputBytes(), 1, 0, 4, 0);
  layer->SetOutputData(arena.Data());

  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  ferrolin_test::DnnlReference dnnl;
  // oneDNN lists dimensions as batch, channels, height, width whatever the memory order; the nhwc
  // tag says that channels are adjacent in memory, as in the blobs.
  const dnnl::memory::desc src0({1, kC, kH, kW}, dnnl::memory::data_type::f32,
                                dnnl::memory::format_tag::nhwc);
  // Height and width of 1 make oneDNN broadcast the vector over the whole map.
  const dnnl::memory::desc src1({1, kC, 1, 1}, dnnl::memory::data_type::f32,
                                dnnl::memory::format_tag::nhwc);
  std::vector<float> y(static_cast<size_t>(a.Count()));
  // The peer reads the very buffers our layer reads, without a copy, but writes to its own output.
  // That output reuses src0's descriptor because the product has the shape of the map.
  dnnl::memory m0(src0, dnnl.engine(), a.Data()), m1(src1, dnnl.engine(), b.Data()),
      my(src0, dnnl.engine(), y.data());
  const dnnl::binary::desc d(dnnl::algorithm::binary_mul, src0, src1, src0);
  dnnl::binary mul(dnnl::binary::primitive_desc(d, dnnl.engine()));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = layer->Forward();
        benchmark::DoNotOptimize(arena.Data());
        return status;
      },
      [&] {
        mul.execute(dnnl.stream(), {{DNNL_ARG_SRC_0, m0}, {DNNL_ARG_SRC_1, m1}, {DNNL_ARG_DST, my}});
        dnnl.stream().wait();
        benchmark::DoNotOptimize(y.data());
      });
  state.SetLabel(line);
}
BENCHMARK(BM_Op2MulPerChannel)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
