// The inference runtime's activation, element-wise and concatenation layers
// against oneDNN's eltwise, binary and concat primitives on the same data
// (one thread each), and the concatenation against a memcpy of the same
// bytes. Peer comparisons report ratio = our time / peer time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "bench/ferrolin_built_layer.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/tests/dnnl_reference.h"
#include "ferrolin/op/affine_kernel.h"

namespace {

using ferrolin::Blob;
using kivo_bench::BuiltLayer;
using ferrolin_test::DnnlReference;
using ferrolin_test::DnnlStep;

// The benchmarks prepare inputs, oneDNN memory and primitives before timing, so the closures given
// to RunAgainstPeer contain just the execution. The oneDNN memory objects wrap the local vectors
// without copying, so those vectors must keep their storage until the run ends. Outputs of the two
// sides go to separate buffers and are not compared here. This count gives 4 MiB of floats per
// flat buffer; the concatenation has its own shape.
constexpr int kValues = 1 << 20;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Pairs a layer's text line with the oneDNN steps that compute the same function, applied in
// order.
struct ActivationCase {
  const char* line;
  std::vector<DnnlStep> peer;
};

// The row index is the benchmark argument. The two hard sigmoids have no single step here, so each
// is a linear map followed by a clip to [0, 1]. HardSigmoid uses x / 6 + 0.5, which reaches 0 at x
// = -3 and 1 at x = 3; ReluHardSigmoid uses 0.125x + 0.5, which reaches them at -4 and 4.
const ActivationCase kActivations[] = {
    {"Relu a x y 0 0", {{dnnl::algorithm::eltwise_relu}}},
    {"Sigmoid a x y", {{dnnl::algorithm::eltwise_logistic}}},
    {"Tanh a x y", {{dnnl::algorithm::eltwise_tanh}}},
    {"HardSwish a x y 4 0", {{dnnl::algorithm::eltwise_hardswish}}},
    {"HardSigmoid a x y 4 0",
     {{dnnl::algorithm::eltwise_linear, 1.0f / 6.0f, 0.5f},
      {dnnl::algorithm::eltwise_clip, 0.0f, 1.0f}}},
    {"ReluHardSigmoid a x y 4 0 8 0",
     {{dnnl::algorithm::eltwise_linear, 0.125f, 0.5f},
      {dnnl::algorithm::eltwise_clip, 0.0f, 1.0f}}},
};

void BM_Activation(benchmark::State& state) {
  // The argument is not range-checked, so it must stay below the number of rows in the table.
  const ActivationCase& c = kActivations[state.range(0)];
  state.SetLabel(c.line);
  BuiltLayer built(c.line, {"x"}, 1, 1, 1, {kValues});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  DnnlReference dnnl;
  // The peer works on its own copy of the layer's input, so both sides see equal values without
  // sharing a buffer.
  std::vector<float> x = built.Input(0), y(kValues);
  std::vector<std::pair<dnnl::eltwise_forward, dnnl::memory::desc>> peers;
  for (const DnnlStep& s : c.peer) peers.push_back(dnnl.EltwisePrimitive(kValues, s));
  const dnnl::memory::desc md = DnnlReference::Flat(kValues);
  dnnl::memory src(md, dnnl.engine(), x.data()), dst(md, dnnl.engine(), y.data());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        // The first step reads x and writes y; later steps work on y in place. For HardSigmoid
        // that is linear from x to y, then clip from y to y. Since x is never written, every round
        // starts from the same input.
        for (size_t i = 0; i < peers.size(); ++i) {
          peers[i].first.execute(dnnl.stream(),
                                 {{DNNL_ARG_SRC, i == 0 ? src : dst}, {DNNL_ARG_DST, dst}});
        }
        // A stream may return from execute before the work is done; without the wait the peer's
        // time could miss part of it.
        dnnl.stream().wait();
        benchmark::DoNotOptimize(y.data());
      });
}
// Arguments 0 to 5 cover the table's six rows; a row added there is measured only once this range
// grows too.
BENCHMARK(BM_Activation)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The Eltwise layer (declared type 4: a plain sum; declared type 1: the
// scaled block path) against oneDNN's binary add.
void BM_Eltwise(benchmark::State& state) {
  // Argument 0 picks the plain sum and 1 the scaled path. The peer is the same unscaled add in
  // both cases, so the ratio for argument 1 also includes the cost of the scaling.
  const bool scaled = state.range(0) != 0;
  const std::string line = scaled ? "Eltwise e a b e 1 5 1" : "Eltwise e a b e 4 0 1";
  state.SetLabel(line);
  BuiltLayer built(line, {"a", "b"}, 1, 1, 1, {kValues, kValues});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  DnnlReference dnnl;
  std::vector<float> a = built.Input(0), b = built.Input(1), y(kValues);
  const dnnl::memory::desc md = DnnlReference::Flat(kValues);
  dnnl::memory ma(md, dnnl.engine(), a.data()), mb(md, dnnl.engine(), b.data()),
      my(md, dnnl.engine(), y.data());
  // Both sources and the destination share one flat descriptor, so the add is element by element
  // with no broadcasting.
  const dnnl::binary::desc d(dnnl::algorithm::binary_add, md, md, md);
  dnnl::binary add(dnnl::binary::primitive_desc(d, dnnl.engine()));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        add.execute(dnnl.stream(),
                    {{DNNL_ARG_SRC_0, ma}, {DNNL_ARG_SRC_1, mb}, {DNNL_ARG_DST, my}});
        dnnl.stream().wait();
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_Eltwise)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The scaled sum's block kernels with the vector path chosen and overridden
// (the four-lane form, as without AVX), against oneDNN's binary add.
void BM_AffineBlockKernel(benchmark::State& state) {
  const bool avx = state.range(0) != 0;
  // The kernel is picked once, outside the timed closure, so the cost of choosing it is not
  // measured.
  const ferrolin::AffineKernelFn kernel =
      avx ? ferrolin::AffineBlockKernel() : &ferrolin::AffineKernel_SSE2;
  state.SetLabel(avx ? "chosen for this processor" : "four-lane override");
  // The inputs are constant. Ours goes to y and the peer's to z; the peer computes a plain 1.5 -
  // 0.25 = 1.25, so the two buffers are not meant to match.
  std::vector<float> a(kValues, 1.5f), b(kValues, -0.25f), y(kValues), z(kValues);
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  DnnlReference dnnl;
  const dnnl::memory::desc md = DnnlReference::Flat(kValues);
  dnnl::memory ma(md, dnnl.engine(), a.data()), mb(md, dnnl.engine(), b.data()),
      mz(md, dnnl.engine(), z.data());
  const dnnl::binary::desc d(dnnl::algorithm::binary_add, md, md, md);
  dnnl::binary add(dnnl::binary::primitive_desc(d, dnnl.engine()));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        kernel(a, b, y, true, 0.5f, 0.25f, 32.0f, 1.0f);
        benchmark::DoNotOptimize(y.data());
      },
      [&] {
        add.execute(dnnl.stream(),
                    {{DNNL_ARG_SRC_0, ma}, {DNNL_ARG_SRC_1, mb}, {DNNL_ARG_DST, mz}});
        dnnl.stream().wait();
        benchmark::DoNotOptimize(z.data());
      });
}
BENCHMARK(BM_AffineBlockKernel)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Four 56 x 56 x 64 blobs joined along the channels; peer 0 is oneDNN's
// concat, peer 1 a memcpy of the same bytes.
void BM_Concat(benchmark::State& state) {
  const bool memcpy_peer = state.range(0) != 0;
  state.SetLabel(memcpy_peer ? "against memcpy" : "against oneDNN concat");
  BuiltLayer built("Concat c 4 a b d e c 4 0", {"a", "b", "d", "e"}, 1, 56, 56, {64, 64, 64, 64});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  DnnlReference dnnl;
  std::vector<std::vector<float>> inputs;
  for (size_t i = 0; i < 4; ++i) inputs.push_back(built.Input(i));
  std::vector<dnnl::memory::desc> mds;
  std::vector<dnnl::memory> mems;
  // The loop must take each input by reference: the memory object keeps the data pointer, which
  // would dangle if it came from a per-iteration copy.
  for (auto& in : inputs) {
    // The dimensions are passed as batch, channels, height, width, although the data lies in
    // memory with channels last.
    mds.push_back(DnnlReference::Nhwc(1, 64, 56, 56));
    mems.emplace_back(mds.back(), dnnl.engine(), in.data());
  }
  // Each input holds 56 * 56 * 64 = 200,704 floats, so the joined output has 802,816.
  std::vector<float> y(4 * inputs[0].size());
  const dnnl::memory::desc out = DnnlReference::Nhwc(1, 256, 56, 56);
  dnnl::memory my(out, dnnl.engine(), y.data());
  // Axis 1 is the channel dimension in oneDNN's logical order, whatever the memory layout; 4 * 64
  // gives the 256 channels of the output.
  dnnl::concat concat(dnnl::concat::primitive_desc(out, 1, mds, dnnl.engine()));
  std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_DST, my}};
  // oneDNN finds the i-th source under DNNL_ARG_MULTIPLE_SRC + i, so the order here must match the
  // order of the descriptors in mds.
  for (int i = 0; i < 4; ++i) args.emplace(DNNL_ARG_MULTIPLE_SRC + i, mems[i]);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        // The copy lays the inputs end to end, input 1 starting at float 200,704. A channel join
        // instead interleaves 64 channels from each input at every position, so this peer measures
        // the cost of moving the same bytes, not the same result.
        if (memcpy_peer) {
          for (int i = 0; i < 4; ++i) {
            std::memcpy(y.data() + i * inputs[0].size(), inputs[i].data(), inputs[i].size() * 4);
          }
        } else {
          concat.execute(dnnl.stream(), args);
          dnnl.stream().wait();
        }
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_Concat)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
