// The convolution operator against its peers doing the same work (ratio =
// our time / peer time), at 1 and 8 threads on each side, on the AVX
// kernels and with them switched off (the SSE kernels): the GEMM through
// RunConvGemm against OpenBLAS's cblas_sgemm on convolution-shaped
// (M, K, N); the pointwise, im2col, indirect and depthwise modes against
// oneDNN's convolution; the transposed convolution against oneDNN's
// deconvolution. Both sides compute NHWC float tensors with a bias.
// For the rows of several threads set OPENBLAS_THREAD_TIMEOUT=4 and
// OMP_WAIT_POLICY=PASSIVE: otherwise the peers' idle threads go on spinning
// after each of their calls, on the cores our pool is about to use.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <dnnl.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net.h"
#include "ferrolin/layers/conv_transpose2d_layer.h"
#include "ferrolin/op/conv2d/conv2d_depthwise.h"
#include "ferrolin/op/conv2d/conv2d_gemm.h"
#include "ferrolin/op/conv2d/conv2d_indirect.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"
#include "ferrolin/op/gemm/weight_layout.h"
#include "ferrolin/op/mat_mul.h"

extern "C" void openblas_set_num_threads(int);

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<float> Random(size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Y[M x N] = X[M x K] * W[N x K]^T on the peer.
void Peer(const float* x, const float* w, float* y, int m, int n, int k) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, x, k, w, k, 0.0f, y, n);
}

// Args: M, K, N, threads, avx (1) or SSE (0).
void BM_ConvGemm(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const bool avx = state.range(4) != 0;
  if (avx && !ferrolin::CpuHasAvxFma()) {
    state.SkipWithError("no AVX+FMA");
    return;
  }
  openblas_set_num_threads(threads);
  ferrolin::Net net;
  net.SetNumThreads(threads);
  const auto x = Random(static_cast<size_t>(m) * k);
  const auto w = Random(static_cast<size_t>(n) * k);
  const std::vector<float> bias(static_cast<size_t>(n), 0.0f);
  std::vector<float> packed(w.size());
  ferrolin::pack_weight_panels_float(packed.data(), w.data(), 16, n, k, 1);
  const ferrolin::GemmKernel kernel =
      ferrolin::AsGemmKernel(avx ? &ferrolin::gemm_float_avx_dispatch
                                 : n % 4 == 0 ? &ferrolin::inner_product_n4_sse
                                              : &ferrolin::inner_product_generic);
  const float* b = avx ? packed.data() : w.data();
  std::vector<float> y(static_cast<size_t>(m) * n), py(y.size());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ferrolin::RunConvGemm(kernel, x.data(), y.data(), b, bias.data(), 0, 0, m, k, n, 0, 0, 0,
                              &net);
        benchmark::DoNotOptimize(y.data());
      },
      [&] {
        Peer(x.data(), w.data(), py.data(), m, n, k);
        benchmark::DoNotOptimize(py.data());
      });
}

void GemmShapes(benchmark::internal::Benchmark* b) {
  const int shapes[][3] = {
      {3136, 64, 64}, {784, 128, 128}, {196, 1152, 256}, {49, 4608, 512}, {1, 1024, 1000}};
  for (int avx : {1, 0}) {
    for (int threads : {1, 8}) {
      for (const auto& s : shapes) b->Args({s[0], s[1], s[2], threads, avx});
    }
  }
}
BENCHMARK(BM_ConvGemm)->Apply(GemmShapes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// oneDNN's forward convolution (or deconvolution) on NHWC tensors with
// the same shapes; weights in the layout oneDNN picks, filled once.
class DnnlConv {
 public:
  struct Shape {
    int n, h, w, cin, cout, k, stride, pad, group, out_pad;
    bool transposed;
  };
  DnnlConv(const Shape& s) : eng_(dnnl::engine::kind::cpu, 0), stream_(eng_) {
    using dt = dnnl::memory::data_type;
    using tag = dnnl::memory::format_tag;
    const dnnl::memory::dim oh = s.transposed ? (s.h - 1) * s.stride - 2 * s.pad + s.k + s.out_pad
                                              : (s.h + 2 * s.pad - s.k) / s.stride + 1;
    const dnnl::memory::dim ow = s.transposed ? (s.w - 1) * s.stride - 2 * s.pad + s.k + s.out_pad
                                              : (s.w + 2 * s.pad - s.k) / s.stride + 1;
    const dnnl::memory::desc src({s.n, s.cin, s.h, s.w}, dt::f32, tag::nhwc);
    const dnnl::memory::desc dst({s.n, s.cout, oh, ow}, dt::f32, tag::nhwc);
    const dnnl::memory::desc bias({s.cout}, dt::f32, tag::x);
    const dnnl::memory::dims wdims =
        s.group == 1 ? dnnl::memory::dims{s.cout, s.cin, s.k, s.k}
                     : dnnl::memory::dims{s.group, s.cout / s.group, s.cin / s.group, s.k, s.k};
    const dnnl::memory::desc wei(wdims, dt::f32, tag::any);
    const dnnl::memory::dims strides = {s.stride, s.stride};
    const dnnl::memory::dims pad_l = {s.pad, s.pad};
    const dnnl::memory::dims pad_r = {s.pad - s.out_pad, s.pad - s.out_pad};
    dnnl::memory::desc wei_md;
    if (s.transposed) {
      dnnl::deconvolution_forward::primitive_desc pd(
          dnnl::deconvolution_forward::desc(dnnl::prop_kind::forward_inference,
                                            dnnl::algorithm::deconvolution_direct, src, wei, bias,
                                            dst, strides, pad_l, pad_r),
          eng_);
      prim_ = dnnl::deconvolution_forward(pd);
      wei_md = pd.weights_desc();
    } else {
      dnnl::convolution_forward::primitive_desc pd(
          dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                          dnnl::algorithm::convolution_direct, src, wei, bias, dst,
                                          strides, pad_l, pad_r),
          eng_);
      prim_ = dnnl::convolution_forward(pd);
      wei_md = pd.weights_desc();
    }
    src_ = dnnl::memory(src, eng_);
    dst_ = dnnl::memory(dst, eng_);
    bias_ = dnnl::memory(bias, eng_);
    wei_ = dnnl::memory(wei_md, eng_);
    Fill(src_, src.get_size());
    Fill(bias_, bias.get_size());
    Fill(wei_, wei_md.get_size());
  }
  void Run() {
    prim_.execute(stream_, {{DNNL_ARG_SRC, src_},
                            {DNNL_ARG_WEIGHTS, wei_},
                            {DNNL_ARG_BIAS, bias_},
                            {DNNL_ARG_DST, dst_}});
    stream_.wait();
  }

 private:
  static void Fill(dnnl::memory& m, size_t bytes) {
    const auto v = Random(bytes / 4);
    std::memcpy(m.get_data_handle(), v.data(), v.size() * 4);
  }
  dnnl::engine eng_;
  dnnl::stream stream_;
  dnnl::primitive prim_;
  dnnl::memory src_, dst_, bias_, wei_;
};

// Our op of one mode over a bottom of its own, ready to run.
struct OurConv {
  // mode: 0 indirect, 2 im2col, 3 GEMM, 6 depthwise.
  OurConv(const DnnlConv::Shape& s, int mode, ferrolin::Net* net) {
    bottom.AllocateZero(s.n, s.h, s.w, s.cin, 4, 0, 4, 1);
    const auto x = Random(static_cast<size_t>(bottom.Count()));
    std::memcpy(bottom.Data(), x.data(), x.size() * 4);
    store->SetBlob("x_output", &bottom);
    ferrolin::Conv2DParam p;
    p.kernelH = p.kernelW = s.k;
    p.strideH = p.strideW = s.stride;
    p.padTop = p.padBottom = p.padLeft = p.padRight = s.pad;
    p.channelIn = s.cin;
    p.channelOut = s.cout;
    p.group = s.group;
    ferrolin::ConvLayerDesc d;
    d.layerName = "c";
    d.bottomName = "x";
    d.topName = "c";
    switch (mode) {
      case 0: op = std::make_unique<ferrolin::Conv2DIndirectFloatModeX86>(p, d); break;
      case 2: op = std::make_unique<ferrolin::Conv2DIm2ColFloatModeX86>(p, d); break;
      case 3: op = std::make_unique<ferrolin::Conv2DGemmFloatModeX86>(p, d); break;
      default: op = std::make_unique<ferrolin::Conv2DDepthwiseFloatModeX86>(p, d); break;
    }
    const auto w = Random(static_cast<size_t>(s.k) * s.k * s.cin * s.cout / s.group + s.cout);
    std::int64_t consumed = 0;
    ok = op->Init(ferrolin::WeightView(reinterpret_cast<const std::uint8_t*>(w.data()),
                                       w.size() * 4),
                  &consumed, store) == ferrolin::kOk;
    op->SetNet(net);
    ok = ok && op->Setup(store) == ferrolin::kOk;
    // On 64 bytes, as a net's arena places every output.
    const ferrolin::Blob* shape = op->Top();
    ok = ok && top.AllocateZero(shape->Num(), shape->Height(), shape->Width(), shape->Channel(), 4,
                                0, 4, 1) == ferrolin::kOk;
    op->Top()->SetDataPointer(top.Data());
    scratch.resize(static_cast<size_t>(store->RequestedScratch()) / 4 + 1);
    if (op->Scratch() != nullptr) op->Scratch()->SetDataPointer(scratch.data());
  }
  std::shared_ptr<ferrolin::MemStore> store = std::make_shared<ferrolin::MemStore>();
  ferrolin::Blob bottom;
  std::unique_ptr<ferrolin::Conv2D> op;
  ferrolin::Blob top;
  std::vector<float> scratch;
  bool ok = false;
};

// Args: h, cin, cout, kernel, stride, group, mode, threads, avx.
void BM_ConvMode(benchmark::State& state) {
  const DnnlConv::Shape s{1,
                          static_cast<int>(state.range(0)),
                          static_cast<int>(state.range(0)),
                          static_cast<int>(state.range(1)),
                          static_cast<int>(state.range(2)),
                          static_cast<int>(state.range(3)),
                          static_cast<int>(state.range(4)),
                          static_cast<int>(state.range(3) / 2),
                          static_cast<int>(state.range(5)),
                          0,
                          false};
  const int mode = static_cast<int>(state.range(6));
  const int threads = static_cast<int>(state.range(7));
  const bool avx = state.range(8) != 0;
  if ((avx || mode == 0) && !ferrolin::CpuHasAvxFma()) {
    state.SkipWithError("no AVX+FMA");
    return;
  }
  omp_set_num_threads(threads);
  ferrolin::Net net;
  net.SetNumThreads(threads);
  ferrolin::SetAvxFmaDisabledForTesting(!avx);
  OurConv ours(s, mode, &net);
  ferrolin::SetAvxFmaDisabledForTesting(false);
  if (!ours.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  DnnlConv peer(s);
  // The depthwise op picks its kernel per run: keep the switch while timing.
  ferrolin::SetAvxFmaDisabledForTesting(!avx);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = ours.op->Run();
        benchmark::DoNotOptimize(ours.top.Data());
        return status;
      },
      [&] { peer.Run(); });
  ferrolin::SetAvxFmaDisabledForTesting(false);
}

void ModeShapes(benchmark::internal::Benchmark* b) {
  // h, cin, cout, k, stride, group, mode.
  const int shapes[][7] = {
      {56, 64, 64, 1, 1, 1, 3},   {28, 128, 128, 1, 1, 1, 3},  // pointwise
      {56, 64, 64, 3, 1, 1, 2},   {28, 128, 128, 3, 1, 1, 2},  // im2col
      {56, 64, 64, 3, 1, 1, 0},   {28, 128, 128, 3, 1, 1, 0},  // indirect
      {56, 64, 128, 3, 2, 1, 0},  {28, 128, 128, 3, 1, 4, 0},
      {112, 32, 32, 3, 1, 32, 6}, {56, 128, 128, 3, 2, 128, 6},  // depthwise
  };
  for (int avx : {1, 0}) {
    for (int threads : {1, 8}) {
      for (const auto& s : shapes) {
        if (s[6] == 0 && avx == 0) continue;  // the indirect mode runs on AVX only
        b->Args({s[0], s[1], s[2], s[3], s[4], s[5], s[6], threads, avx});
      }
    }
  }
}
BENCHMARK(BM_ConvMode)->Apply(ModeShapes)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The plain convolutions the models use most, as the mode the layer picks
// for them (GEMM for 1x1, indirect for 3x3): 56 x 56, 64 -> 64 channels.
void BM_Conv2dAgainstOnednn(benchmark::State& state) { BM_ConvMode(state); }
BENCHMARK(BM_Conv2dAgainstOnednn)
    ->ArgNames({"h", "cin", "cout", "k", "stride", "group", "mode", "threads", "avx"})
    ->Args({56, 64, 64, 1, 1, 1, 3, 1, 1})
    ->Args({56, 64, 64, 3, 1, 1, 0, 1, 1})
    ->Args({56, 64, 64, 1, 1, 1, 3, 4, 1})
    ->Args({56, 64, 64, 3, 1, 1, 0, 4, 1})
    // The batched inner product's 1024 x 1024 x 1024 as a 1x1 convolution.
    ->Args({32, 1024, 1024, 1, 1, 1, 3, 1, 1})
    ->Args({32, 1024, 1024, 1, 1, 1, 3, 2, 1})
    ->Args({32, 1024, 1024, 1, 1, 1, 3, 4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Depthwise (mode 6) on the audio shapes: C channels over H (frequency
// bins) x W (frames), a k x k filter with pad k / 2, oneDNN on as many
// threads. Args: h, w, c, k, stride, threads, avx.
void BM_DepthwiseAgainstOnednn(benchmark::State& state) {
  const int k = static_cast<int>(state.range(3));
  const int c = static_cast<int>(state.range(2));
  const DnnlConv::Shape s{1,
                          static_cast<int>(state.range(0)),
                          static_cast<int>(state.range(1)),
                          c,
                          c,
                          k,
                          static_cast<int>(state.range(4)),
                          k / 2,
                          c,
                          0,
                          false};
  const int threads = static_cast<int>(state.range(5));
  const bool avx = state.range(6) != 0;
  if (avx && !ferrolin::CpuHasAvxFma()) {
    state.SkipWithError("no AVX+FMA");
    return;
  }
  omp_set_num_threads(threads);
  ferrolin::Net net;
  net.SetNumThreads(threads);
  OurConv ours(s, 6, &net);
  if (!ours.ok) {
    state.SkipWithError("setup failed");
    return;
  }
  DnnlConv peer(s);
  ferrolin::SetAvxFmaDisabledForTesting(!avx);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = ours.op->Run();
        benchmark::DoNotOptimize(ours.top.Data());
        return status;
      },
      [&] { peer.Run(); });
  ferrolin::SetAvxFmaDisabledForTesting(false);
}
BENCHMARK(BM_DepthwiseAgainstOnednn)
    ->ArgNames({"h", "w", "c", "k", "stride", "threads", "avx"})
    ->Args({257, 64, 32, 3, 1, 1, 1})
    ->Args({257, 64, 32, 3, 1, 2, 1})
    ->Args({257, 64, 32, 3, 1, 4, 1})
    ->Args({257, 63, 32, 3, 1, 1, 1})
    ->Args({257, 63, 32, 3, 1, 4, 1})
    ->Args({513, 31, 32, 5, 1, 1, 1})
    ->Args({513, 31, 32, 5, 1, 2, 1})
    ->Args({513, 31, 32, 5, 1, 4, 1})
    ->Args({257, 64, 32, 3, 1, 1, 0})
    ->Args({257, 63, 32, 5, 2, 1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// k 4, stride 2, pad 1: 32 x 32 x 64 -> 64 x 64 x 32. Args: threads, avx.
void BM_ConvTranspose(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool avx = state.range(1) != 0;
  if (avx && !ferrolin::CpuHasAvxFma()) {
    state.SkipWithError("no AVX+FMA");
    return;
  }
  omp_set_num_threads(threads);
  ferrolin::Net net;
  net.SetNumThreads(threads);
  auto store = std::make_shared<ferrolin::MemStore>();
  ferrolin::Blob bottom;
  bottom.AllocateZero(1, 32, 32, 64, 4, 0, 4, 1);
  const auto x = Random(32 * 32 * 64);
  std::memcpy(bottom.Data(), x.data(), x.size() * 4);
  store->SetBlob("x_output", &bottom);
  ferrolin::SetAvxFmaDisabledForTesting(!avx);
  ferrolin::ConvTranspose2dLayer layer;
  layer.ParseParam("ConvTranspose2d up 32 1 4 4 2 2 1 1 0 0 1 0 4 0 4 0 4 0 x up");
  const auto w = Random(16 * 64 * 32 + 32);
  std::int64_t consumed = 0;
  layer.LoadWeights(
      ferrolin::WeightView(reinterpret_cast<const std::uint8_t*>(w.data()), w.size() * 4),
      &consumed, store);
  ferrolin::SetAvxFmaDisabledForTesting(false);
  layer.SetNet(&net);
  layer.Setup(store);
  std::vector<float> top(static_cast<size_t>(layer.OutputBytes()) / 4);
  std::vector<float> scratch(static_cast<size_t>(store->RequestedScratch()) / 4 + 1);
  layer.SetOutputData(top.data());
  layer.SetScratchData(scratch.data());
  DnnlConv peer({1, 32, 32, 64, 32, 4, 2, 1, 1, 0, true});
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = layer.Forward();
        benchmark::DoNotOptimize(top.data());
        return status;
      },
      [&] { peer.Run(); });
}
BENCHMARK(BM_ConvTranspose)->Args({1, 1})->Args({8, 1})->Args({1, 0})->Args({8, 0})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
