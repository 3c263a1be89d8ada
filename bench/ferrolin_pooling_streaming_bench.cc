// The inference runtime's pooling, streaming and dilated convolution layers:
// 3 x 3 stride-2 max and average pooling of 1 x 112 x 112 x 64 against
// oneDNN's pooling, the streaming convolution fed one row per call against
// the offline convolution of the same rows (per row), and the dilated
// per-channel convolution against oneDNN's depthwise dilated convolution.
// Every comparison reports ratio = our time / peer time, one thread each.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dnnl.hpp>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ferrolin_built_layer.h"
#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/conv2d_layer.h"

namespace {

using kivo_bench::BuiltLayer;

std::vector<std::uint8_t> RandomRecord(size_t floats, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(floats);
  for (float& x : v) x = d(rng);
  std::vector<std::uint8_t> bytes(floats * 4);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// Pooling: 0 "MAX", 1 "AVE" (padding excluded, as our average divides).
void BM_Pooling(benchmark::State& state) {
  const bool max = state.range(0) == 0;
  const std::string line =
      std::string("PoolingV2 p 3 3 2 2 1 1 1 1 4 0 ") + (max ? "MAX" : "AVE") + " x p";
  state.SetLabel(line);
  const int h = 112, w = 112, c = 64, oh = (h + 2 - 3) / 2 + 1, ow = (w + 2 - 3) / 2 + 1;
  BuiltLayer built(line, {"x"}, 1, h, w, {c});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(eng);
  using tag = dnnl::memory::format_tag;
  const dnnl::memory::desc src({1, c, h, w}, dnnl::memory::data_type::f32, tag::nhwc);
  const dnnl::memory::desc dst({1, c, oh, ow}, dnnl::memory::data_type::f32, tag::nhwc);
  const dnnl::pooling_forward::desc d(
      dnnl::prop_kind::forward_inference,
      max ? dnnl::algorithm::pooling_max : dnnl::algorithm::pooling_avg_exclude_padding, src, dst,
      {2, 2}, {3, 3}, {1, 1}, {1, 1});
  dnnl::pooling_forward pool(dnnl::pooling_forward::primitive_desc(d, eng));
  std::vector<float> x = built.Input(0), y(static_cast<size_t>(oh) * ow * c);
  dnnl::memory sm(src, eng, x.data()), dm(dst, eng, y.data());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        pool.execute(stream, {{DNNL_ARG_SRC, sm}, {DNNL_ARG_DST, dm}});
        stream.wait();
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_Pooling)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 64 rows of 64 x 16 through a 3 x 3 convolution to 16 channels with two
// causal rows: one row per streaming call against the offline layer over all
// 64 rows at once. An iteration is all 64 rows; the per-row times are
// counters.
void BM_StreamingConvolutionPerRow(benchmark::State& state) {
  const int rows = 64, w = 64, c = 16, out = 16;
  const std::string tail = " y 1 16 16 3 3 1 1 1 1 2 0 1 1 1 0 4 0 4 0 4 0 x y";
  const std::vector<std::uint8_t> record = RandomRecord(9 * c * out + out, 3);
  BuiltLayer streaming("Conv2DStreaming" + tail, {"x"}, 1, 1, w, {c}, record);
  if (!streaming.ok) {
    state.SkipWithError("streaming layer not built");
    return;
  }
  auto store = std::make_shared<ferrolin::MemStore>();
  ferrolin::Blob bottom;
  bottom.AllocateZero(1, rows, w, c, 4, 0, 4, 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int i = 0; i < bottom.Count(); ++i) bottom.DataAs<float>()[i] = dist(rng);
  store->SetBlob("x_output", &bottom);
  ferrolin::Conv2DLayer offline;
  offline.ParseParam("Conv2D" + tail);
  std::int64_t consumed = 0;
  if (offline.LoadWeights(ferrolin::WeightView(record.data(), record.size()), &consumed, store) !=
          ferrolin::kOk ||
      offline.Setup(store) != ferrolin::kOk) {
    state.SkipWithError("offline layer not built");
    return;
  }
  std::vector<float> out_buf(static_cast<size_t>(offline.OutputBytes()) / 4);
  std::vector<float> scratch(static_cast<size_t>(store->RequestedScratch()) / 4 + 16);
  offline.SetOutputData(out_buf.data());
  offline.SetScratchData(scratch.data());
  ferrolin::Blob* row = streaming.blobs[0].get();
  const size_t row_floats = static_cast<size_t>(w) * c;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int r = 0; r < rows; ++r) {
          std::memcpy(row->Data(), bottom.DataAs<float>() + r * row_floats, row_floats * 4);
          const ferrolin::Status status = streaming.layer->Forward();
          if (status != ferrolin::kOk) return status;
          benchmark::DoNotOptimize(streaming.Output());
        }
        return ferrolin::kOk;
      },
      [&] {
        const ferrolin::Status status = offline.Forward();
        benchmark::DoNotOptimize(out_buf.data());
        return status;
      });
  if (state.error_occurred()) return;
  state.counters["ours_us_per_row"] = 1e3 * state.counters["ours_ms"] / rows;
  state.counters["peer_us_per_row"] = 1e3 * state.counters["peer_ms"] / rows;
}
BENCHMARK(BM_StreamingConvolutionPerRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1 x 56 x 56 x 64, kernel 3 (dilation 2, pad 2) and kernel 5 (dilation 2,
// pad 4), against oneDNN's depthwise convolution with the same dilation.
void BM_DilatedConvolution(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), dil = 2, pad = (k - 1) * dil / 2;
  const int h = 56, w = 56, c = 64;
  char line[160];
  std::snprintf(line, sizeof(line),
                "DilationSeparableConvolution d %d %d %d %d %d 1 1 %d %d 1 0 4 0 4 0 4 0 x d", c, k,
                k, dil, dil, pad, pad);
  state.SetLabel(line);
  const std::vector<std::uint8_t> record = RandomRecord(static_cast<size_t>(k) * k * c + c, 7);
  BuiltLayer built(line, {"x"}, 1, h, w, {c}, record);
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);
  dnnl::engine eng(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(eng);
  using dt = dnnl::memory::data_type;
  using tag = dnnl::memory::format_tag;
  const dnnl::memory::desc src({1, c, h, w}, dt::f32, tag::nhwc);
  const dnnl::memory::desc dst({1, c, h, w}, dt::f32, tag::nhwc);
  const dnnl::memory::desc wei({c, 1, 1, k, k}, dt::f32, tag::goihw);
  const dnnl::memory::desc bias({c}, dt::f32, tag::x);
  const dnnl::convolution_forward::desc d(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::convolution_direct, src, wei, bias, dst,
                                          {1, 1}, {dil - 1, dil - 1}, {pad, pad}, {pad, pad});
  dnnl::convolution_forward conv(dnnl::convolution_forward::primitive_desc(d, eng));
  std::vector<float> x = built.Input(0), y(static_cast<size_t>(h) * w * c);
  // The same values in the peer's buffer; their order does not change the work.
  std::vector<float> wv(static_cast<size_t>(k) * k * c), bv(static_cast<size_t>(c));
  std::memcpy(wv.data(), record.data(), wv.size() * 4);
  std::memcpy(bv.data(), record.data() + wv.size() * 4, bv.size() * 4);
  dnnl::memory sm(src, eng, x.data()), wm(wei, eng, wv.data()), bm(bias, eng, bv.data()),
      dm(dst, eng, y.data());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        conv.execute(
            stream,
            {{DNNL_ARG_SRC, sm}, {DNNL_ARG_WEIGHTS, wm}, {DNNL_ARG_BIAS, bm}, {DNNL_ARG_DST, dm}});
        stream.wait();
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_DilatedConvolution)->Arg(3)->Arg(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
