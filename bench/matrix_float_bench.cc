// The engine's blocked float product M += A^T x B against OpenBLAS's
// cblas_sgemm on the same operands and layout (beta 1, so both accumulate),
// one thread on each side; ratio = our time / OpenBLAS time.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <random>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/matrix/matrix_float.h"

extern "C" void openblas_set_num_threads(int);

namespace {

kivo::MatrixFloat Random(int rows, int cols, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  kivo::MatrixFloat m(rows, cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) m.At(r, c) = d(rng);
  return m;
}

// (M, K, N): the product is M x N with K terms per entry.
void BM_MatrixFloatMultiply(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  openblas_set_num_threads(1);
  const kivo::MatrixFloat A = Random(k, m, 1), B = Random(k, n, 2);
  kivo::MatrixFloat ours(m, n), peer(m, n);
  // Column-major K x M with stride s is row-major M x K with leading
  // dimension s, so M(i, j) += sum A(k, i) B(k, j) is, row-major,
  // C (N x M) += B (N x K) x A (M x K)^T.
  const auto peer_product = [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, m, k, 1.0f, B.Data(),
                static_cast<int>(B.Stride()), A.Data(), static_cast<int>(A.Stride()), 1.0f,
                peer.Data(), static_cast<int>(peer.Stride()));
    benchmark::DoNotOptimize(peer.Data());
  };
  ours.Multiply(A, B);
  peer_product();
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      if (std::fabs(ours.At(i, j) - peer.At(i, j)) > 1e-3f * std::sqrt(static_cast<float>(k))) {
        state.SkipWithError("Multiply and cblas_sgemm disagree");
        return;
      }
    }
  }
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours.Multiply(A, B);
        benchmark::DoNotOptimize(ours.Data());
      },
      peer_product);
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * m * n * k * state.iterations() / 1e9,
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MatrixFloatMultiply)
    ->Args({64, 256, 256})
    ->Args({256, 1024, 1024})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
