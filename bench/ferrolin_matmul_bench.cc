// The inference runtime's float matrix product and inner-product layer
// against OpenBLAS's cblas_sgemm on the same Y = X * W^T, as many threads on
// each side (one unless the arguments say; ratio = our time / OpenBLAS
// time), and the network's per-layer
// overhead: Net::Forward of a 64-layer chain of 16-wide inner products
// against calling the same layers' Forward in a loop. For the rows of
// several threads set OPENBLAS_THREAD_TIMEOUT=4: otherwise OpenBLAS's idle
// threads spin after each of its calls on the cores our pool is about to use.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/net.h"
#include "ferrolin/op/mat_mul.h"

extern "C" void openblas_set_num_threads(int);

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::vector<float> Random(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

void PeerProduct(const std::vector<float>& x, const std::vector<float>& w, std::vector<float>* y,
                 int m, int n, int k) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, x.data(), k, w.data(), k,
              0.0f, y->data(), n);
}

void BM_MatMulEigenAgainstOpenblas(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  openblas_set_num_threads(1);
  const auto x = Random(static_cast<size_t>(m) * k);
  const auto w = Random(static_cast<size_t>(n) * k);
  std::vector<float> ours_out(static_cast<size_t>(m) * n), peer_out(ours_out.size());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status =
            ferrolin::MatMulEigen(w.data(), nullptr, x.data(), ours_out.data(), m, n, k, 0, 0);
        benchmark::DoNotOptimize(ours_out.data());
        return status;
      },
      [&] {
        PeerProduct(x, w, &peer_out, m, n, k);
        benchmark::DoNotOptimize(peer_out.data());
      });
}

// A batched inner-product layer in a net of its own on 1 or 4 threads (the
// pool's GEMM path), OpenBLAS on as many threads; the bottom is M rows of K.
void BM_InnerProductAgainstOpenblas(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  openblas_set_num_threads(threads);
  const std::string text = "1 1 0\ndata " + std::to_string(m) + " 1 1 " + std::to_string(k) +
                           " 4 0\nInnerProduct fc " + std::to_string(n) +
                           " 0 0 4 0 4 0 4 0 data fc\n";
  const auto w = Random(static_cast<size_t>(n) * k);
  ferrolin::Net net;
  net.SetNumThreads(threads);
  if (net.Init(text,
               ferrolin::WeightView(reinterpret_cast<const std::uint8_t*>(w.data()), w.size() * 4),
               {}) != ferrolin::kOk) {
    state.SkipWithError("build failed");
    openblas_set_num_threads(1);
    return;
  }
  ferrolin::Blob* data = net.GetBlob("data");
  ferrolin::Blob* top = net.GetBlob("fc");
  const auto x = Random(static_cast<size_t>(m) * k);
  if (data == nullptr || top == nullptr || data->Count() != m * k || top->Count() != m * n) {
    state.SkipWithError("unexpected blobs");
    openblas_set_num_threads(1);
    return;
  }
  std::memcpy(data->Data(), x.data(), x.size() * 4);
  std::vector<float> peer_out(static_cast<size_t>(m) * n);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = net.Forward();
        benchmark::DoNotOptimize(top->Data());
        return status;
      },
      [&] {
        PeerProduct(x, w, &peer_out, m, n, k);
        benchmark::DoNotOptimize(peer_out.data());
      });
  openblas_set_num_threads(1);
}

#define FERROLIN_GEMM_SHAPES \
  Args({1, 512, 512})->Args({8, 512, 512})->Args({64, 1024, 1024})->Args({256, 1024, 1024})
BENCHMARK(BM_MatMulEigenAgainstOpenblas)
    ->FERROLIN_GEMM_SHAPES->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InnerProductAgainstOpenblas)
    ->ArgNames({"m", "k", "n", "threads"})
    ->Args({8, 512, 512, 1})
    ->Args({64, 1024, 1024, 1})
    ->Args({1024, 1024, 1024, 1})
    ->Args({1024, 1024, 1024, 2})
    ->Args({1024, 1024, 1024, 4})
    ->Args({1025, 513, 260, 1})
    ->Args({1025, 513, 260, 2})
    ->Args({1025, 513, 260, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_NetForwardOverhead(benchmark::State& state) {
  constexpr int kLayers = 64;
  std::string text = "1 " + std::to_string(kLayers) + " 0\ndata 1 1 1 16 4 0\n";
  std::string bottom = "data";
  for (int i = 0; i < kLayers; ++i) {
    const std::string name = "fc" + std::to_string(i);
    text += "InnerProduct " + name + " 16 1 1 4 0 4 0 4 0 " + bottom + " " + name + "\n";
    bottom = name;
  }
  const auto weights = Random(static_cast<size_t>(kLayers) * (16 * 16 + 16));
  ferrolin::Net net;
  if (net.Init(text,
               ferrolin::WeightView(reinterpret_cast<const std::uint8_t*>(weights.data()),
                                    weights.size() * 4),
               {}) != ferrolin::kOk) {
    state.SkipWithError("build failed");
    return;
  }
  double whole = 0, loop = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    net.Forward();
    const double once = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const auto& layer : net.Layers()) layer->Forward();
    loop += Seconds(start);
    whole += once;
    state.SetIterationTime(once);
  }
  state.counters["overhead_ns_per_layer"] =
      (whole - loop) / static_cast<double>(state.iterations()) / (kLayers + 1) * 1e9;
  state.counters["ratio"] = whole / loop;
}
BENCHMARK(BM_NetForwardOverhead)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
