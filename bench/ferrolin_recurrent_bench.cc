// The recurrent layers against oneDNN's GRU and LSTM primitives (f32, one
// thread, the same N, T, I and H), and the AVX accumulating product against
// OpenBLAS's cblas_sgemm on the same shapes. Ratio = our time / peer time.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ferrolin_built_layer.h"
#include "bench/peer_ratio.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/recurrent_kernels.h"
#include "oneapi/dnnl/dnnl.hpp"

namespace {

using kivo_bench::BuiltLayer;
using tag = dnnl::memory::format_tag;

// A fixed seed gives the same values on every run with the same standard library, and separate
// seeds keep the buffers different from each other.
std::vector<float> Random(size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// args: 0 GRU / 1 LSTM, H, T.
void BM_RecurrentLayer(benchmark::State& state) {
  omp_set_num_threads(1);
  const bool lstm = state.range(0) != 0;
  const int h = static_cast<int>(state.range(1)), t = static_cast<int>(state.range(2));
  // The gate count sizes the peer's weights and bias: four gates for LSTM, three for GRU.
  const int n = 1, i = 64, gates = lstm ? 4 : 3;
  state.SetLabel(std::string(lstm ? "LSTM" : "GRU") + " H " + std::to_string(h) + " T " +
                 std::to_string(t));
  const std::string line = lstm ? "LSTM l " + std::to_string(h) + " 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l"
                                : "GRU g " + std::to_string(h) + " 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g";
  // Both forms equal gates * h * (i + h + 1): input weights, recurrent weights and one bias per
  // gate and unit. For H 128 and I 64 that is 98816 floats for LSTM and 74112 for GRU.
  const size_t count = static_cast<size_t>(lstm ? 4 * h * (i + h + 1) : 3 * h * (i + h) + 3 * h);
  BuiltLayer built(line, {"x"}, n, t, 1, {i}, kivo_bench::FloatBytes(Random(count, 3)));
  if (!built.ok) {
    state.SkipWithError("layer did not build");
    return;
  }
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const auto f32 = dnnl::memory::data_type::f32;
  // The peer takes time first, while the built layer gets n before t. With n = 1 both orders give
  // the same memory layout, so the input is used as it is; a larger n would need a transpose here.
  const dnnl::memory::desc src({t, n, i}, f32, tag::tnc), dst({t, n, h}, f32, tag::tnc);
  const dnnl::memory::desc iter({1, 1, n, h}, f32, tag::ldnc);
  // The any tag lets the primitive choose its own weight layout. The layout it chose is read back
  // from the primitive descriptor, and the plain weights are reordered into it below.
  const dnnl::memory::desc wl({1, 1, i, gates, h}, f32, tag::any), wi({1, 1, h, gates, h}, f32, tag::any);
  const dnnl::memory::desc bias({1, 1, gates, h}, f32, tag::ldgo);
  const auto dir = dnnl::rnn_direction::unidirectional_left2right;
  const auto inference = dnnl::prop_kind::forward_inference;
  // The common base type lets one execute call serve both cells. The weight layouts are copied out
  // because each pd ends with its branch.
  dnnl::primitive peer;
  dnnl::memory::desc wl_pd, wi_pd;
  if (lstm) {
    const dnnl::lstm_forward::primitive_desc pd(
        dnnl::lstm_forward::desc(inference, dir, src, iter, iter, wl, wi, bias, dst, iter, iter), engine);
    peer = dnnl::lstm_forward(pd);
    wl_pd = pd.weights_layer_desc();
    wi_pd = pd.weights_iter_desc();
  } else {
    const dnnl::gru_forward::primitive_desc pd(
        dnnl::gru_forward::desc(inference, dir, src, iter, wl, wi, bias, dst, iter), engine);
    peer = dnnl::gru_forward(pd);
    wl_pd = pd.weights_layer_desc();
    wi_pd = pd.weights_iter_desc();
  }
  std::vector<float> x = built.Input(0), y(static_cast<size_t>(t) * n * h);
  // The initial states are zero and the final states go to separate buffers, so every pass starts
  // from the same state instead of continuing the last one.
  std::vector<float> h0(static_cast<size_t>(n) * h), c0(h0.size()), h1(h0.size()), c1(h0.size());
  // The peer's weights have the same shapes as the layer's but other values, so the two outputs
  // are not comparable; only the times are.
  std::vector<float> wl_plain = Random(static_cast<size_t>(i) * gates * h, 4);
  std::vector<float> wi_plain = Random(static_cast<size_t>(h) * gates * h, 5);
  std::vector<float> b = Random(static_cast<size_t>(gates) * h, 6);
  dnnl::memory wl_mem(wl_pd, engine), wi_mem(wi_pd, engine);
  dnnl::memory wl_src({{1, 1, i, gates, h}, f32, tag::ldigo}, engine, wl_plain.data());
  dnnl::memory wi_src({{1, 1, h, gates, h}, f32, tag::ldigo}, engine, wi_plain.data());
  // Reordering is done once and waited for here, so the timed passes don't pay for it.
  dnnl::reorder(wl_src, wl_mem).execute(stream, wl_src, wl_mem);
  dnnl::reorder(wi_src, wi_mem).execute(stream, wi_src, wi_mem);
  stream.wait();
  // Apart from the two weight entries, these memory objects wrap the vectors above without
  // copying, so the vectors must stay alive and must not be resized while the peer runs.
  std::unordered_map<int, dnnl::memory> args{
      {DNNL_ARG_SRC_LAYER, dnnl::memory(src, engine, x.data())},
      {DNNL_ARG_SRC_ITER, dnnl::memory(iter, engine, h0.data())},
      {DNNL_ARG_WEIGHTS_LAYER, wl_mem},
      {DNNL_ARG_WEIGHTS_ITER, wi_mem},
      {DNNL_ARG_BIAS, dnnl::memory(bias, engine, b.data())},
      {DNNL_ARG_DST_LAYER, dnnl::memory(dst, engine, y.data())},
      {DNNL_ARG_DST_ITER, dnnl::memory(iter, engine, h1.data())}};
  // Only the LSTM carries a cell state next to the hidden state, so GRU runs without these two
  // arguments.
  if (lstm) {
    args.emplace(DNNL_ARG_SRC_ITER_C, dnnl::memory(iter, engine, c0.data()));
    args.emplace(DNNL_ARG_DST_ITER_C, dnnl::memory(iter, engine, c1.data()));
  }
  kivo_bench::RunAgainstPeer(
      state, [&] { built.layer->Forward(); },
      [&] {
        peer.execute(stream, args);
        // Waiting keeps the whole computation inside the timed call, even if the stream were to
        // return early.
        stream.wait();
      });
}
// The product gives eight runs. T 1 shows the fixed cost of a call, which T 100 spreads over a
// hundred steps.
BENCHMARK(BM_RecurrentLayer)
    ->ArgsProduct({{0, 1}, {128, 256}, {1, 100}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// args: M, N, K of C += A B^T.
void BM_AvxMatMulAccumulate(benchmark::State& state) {
  // This check must come before the kernel is called: AVX instructions on a CPU without them would
  // end the process.
  if (!ferrolin::CpuHasAvxFma()) {
    state.SkipWithError("no AVX with FMA");
    return;
  }
  openblas_set_num_threads(1);
  const auto m = static_cast<std::uint32_t>(state.range(0));
  const auto n = static_cast<std::uint32_t>(state.range(1));
  const auto k = static_cast<std::uint32_t>(state.range(2));
  // B is stored as n rows of k values, already in the transposed form the product reads, so no
  // transpose step is timed.
  const std::vector<float> a = Random(static_cast<size_t>(m) * k, 1), b = Random(static_cast<size_t>(n) * k, 2);
  // Both outputs start at zero and keep growing over the passes, since neither side clears them.
  // Each product is at most 0.04 in size, so with k = 384 an element moves by at most about 15.4
  // per pass.
  std::vector<float> c(static_cast<size_t>(m) * n), d(c.size());
  kivo_bench::RunAgainstPeer(
      state, [&] { ferrolin::AvxMatMulAccumulate(m, n, k, a.data(), b.data(), c.data()); },
      [&] {
        // The second 1.0f is beta, which adds to d as our kernel adds to c; with 0 the peer would
        // overwrite instead. In row-major order the leading dimensions are the row lengths: k for
        // both inputs, n for the output.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n),
                    static_cast<int>(k), 1.0f, a.data(), static_cast<int>(k), b.data(),
                    static_cast<int>(k), 1.0f, d.data(), static_cast<int>(n));
      });
}
// The first two shapes multiply a single row, as one recurrent step does for a batch of one; the
// last has 100 rows and about 3.3 million multiply-adds.
BENCHMARK(BM_AvxMatMulAccumulate)
    ->Args({1, 384, 192})
    ->Args({1, 1024, 384})
    ->Args({100, 512, 64})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
