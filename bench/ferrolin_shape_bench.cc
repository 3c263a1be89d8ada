// The inference runtime's shape layers: bilinear x2 upsampling against
// oneDNN's linear resampling (one thread), and slice, axis join, transpose
// and depth-to-space against a memcpy of the same bytes. Every comparison
// reports ratio = our time / peer time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ferrolin_built_layer.h"
#include "bench/peer_ratio.h"
#include "oneapi/dnnl/dnnl.hpp"

namespace {

using kivo_bench::BuiltLayer;

void BM_BilinearUpsampling(benchmark::State& state) {
  omp_set_num_threads(1);
  BuiltLayer built("UpSampling up x up BILINEAR", {"x"}, 1, 128, 128, {32});
  if (!built.ok) {
    state.SkipWithError("layer did not build");
    return;
  }
  // oneDNN's kernels store with aligned non-temporal writes, 64 bytes wide
  // on AVX-512: the peer gets buffers oneDNN allocates itself, aligned for
  // whichever kernel it picks on this CPU.
  const std::vector<float> input = built.Input(0);
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const auto dt = dnnl::memory::data_type::f32;
  const dnnl::memory::desc src({1, 32, 128, 128}, dt, dnnl::memory::format_tag::nhwc);
  const dnnl::memory::desc dst({1, 32, 256, 256}, dt, dnnl::memory::format_tag::nhwc);
  const dnnl::resampling_forward::desc d(dnnl::prop_kind::forward_inference,
                                         dnnl::algorithm::resampling_linear, src, dst);
  dnnl::resampling_forward peer(dnnl::resampling_forward::primitive_desc(d, engine));
  dnnl::memory ms(src, engine);
  dnnl::memory md(dst, engine);
  if (ms.get_desc().get_size() != input.size() * sizeof(float)) {
    state.SkipWithError("input size differs from the peer's");
    return;
  }
  std::memcpy(ms.get_data_handle(), input.data(), input.size() * sizeof(float));
  kivo_bench::RunAgainstPeer(
      state, [&] { built.layer->Forward(); },
      [&] {
        peer.execute(stream, {{DNNL_ARG_SRC, ms}, {DNNL_ARG_DST, md}});
        stream.wait();
      });
}
BENCHMARK(BM_BilinearUpsampling)->UseManualTime()->Unit(benchmark::kMicrosecond);

struct CopyCase {
  const char* label;
  const char* line;
  std::vector<std::string> bottoms;
  std::vector<int> channels;
};

const CopyCase kCopies[] = {
    {"slice", "Slice s x 1 1 32 2 a 0 b 0", {"x"}, {64}},
    {"concat2", "Concat2 c 3 2 a b c 4 0", {"a", "b"}, {32, 32}},
    {"transpose", "Transpose t 0 2 1 3 x t", {"x"}, {64}},
    {"depth2space", "Depth2Space d 2 x d", {"x"}, {64}},
};

// The layer moves every byte of its bottoms once; the peer copies as many.
void BM_ShapeCopy(benchmark::State& state) {
  const CopyCase& c = kCopies[state.range(0)];
  state.SetLabel(c.label);
  BuiltLayer built(c.line, c.bottoms, 1, 128, 128, c.channels);
  if (!built.ok) {
    state.SkipWithError("layer did not build");
    return;
  }
  std::vector<float> in;
  for (size_t i = 0; i < c.bottoms.size(); ++i) {
    const std::vector<float> b = built.Input(i);
    in.insert(in.end(), b.begin(), b.end());
  }
  std::vector<float> out(in.size());
  kivo_bench::RunAgainstPeer(
      state, [&] { built.layer->Forward(); },
      [&] {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_ShapeCopy)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
