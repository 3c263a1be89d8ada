/*
 * Multiplies activation rows by weight rows in float and fixed point, and spreads GEMM kernel
 * calls over a thread pool. The integer products share one path: sum in 64 bits, add the bias,
 * requantise, clamp, then rectify. The two drivers first compare m * k * n with kParallelGemmWork;
 * small products run directly on the calling thread, larger ones are cut into row blocks or tiles
 * that write disjoint parts of the output and so need no locking. The loop bodies own no matrix
 * data, only pointers into the caller's buffers.
 */
#include "ferrolin/op/mat_mul.h"

#include <Eigen/Core>
#include <algorithm>
#include <limits>

#include "ferrolin/core/net.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"
#include "ferrolin/op/mat_mul_avx.h"

namespace ferrolin {
namespace {

using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using RowMajorI = Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Each output is the dot product of row r of x and row j of w, both k long and contiguous. The
// bias joins the sum before requantisation, so it must have the accumulator's fraction length.
// With k <= 0 the sum is just the bias.
template <typename T>
Status IntegerProduct(const T* w, const std::int32_t* bias, const T* x, T* y, std::int32_t m,
                      std::int32_t n, std::int32_t k, bool has_bias, bool relu, std::int32_t e,
                      T (*clamp)(std::int64_t)) {
  for (std::int32_t r = 0; r < m; ++r) {
    const T* xr = x + static_cast<std::int64_t>(r) * k;
    for (std::int32_t j = 0; j < n; ++j) {
      const T* wj = w + static_cast<std::int64_t>(j) * k;
      std::int64_t s = 0;
      for (std::int32_t i = 0; i < k; ++i) s += static_cast<std::int64_t>(xr[i]) * wj[i];
      if (has_bias) s += bias[j];
      T v = clamp(Requantize(s, e));
      if (relu && v <= 0) v = 0;
      y[static_cast<std::int64_t>(r) * n + j] = v;
    }
  }
  return kOk;
}

}  // namespace

std::int64_t Requantize(std::int64_t s, std::int32_t e) {
  if (e == 0) return s;
  if (e < 0) {
    // Adding half a unit before the arithmetic shift rounds to nearest. With e = -1, s = 5 gives
    // (5 + 1) >> 1 = 3 and s = -5 gives (-5 + 1) >> 1 = -2, so halves move up.
    const std::int32_t shift = std::min(-e, 31);
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    // Here s + half would overflow, so the largest value is shifted without rounding.
    if (s > std::numeric_limits<std::int64_t>::max() - half) {
      return std::numeric_limits<std::int64_t>::max() >> shift;
    }
    return (s + half) >> shift;
  }
  const std::int32_t shift = std::min(e, 31);
  // The largest s that can be scaled without overflow; values beyond it on either side saturate.
  // The scaling below multiplies instead of shifting because s may be negative.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() >> shift;
  if (s > limit) return std::numeric_limits<std::int64_t>::max();
  if (s < -limit) return std::numeric_limits<std::int64_t>::min();
  return s * (std::int64_t{1} << shift);
}

std::int8_t ClampInt8(std::int64_t v) {
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, -128, 127));
}

std::int16_t ClampInt16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -2047, 2047));
}

// Runs in three passes over y: product, bias, rectifier. y must not overlap x or w, since the
// product is written straight into it while they are still being read.
Status MatMulEigen(const float* w, const float* bias, const float* x, float* y, std::int32_t m,
                   std::int32_t n, std::int32_t k, std::int32_t has_bias, std::int32_t relu) {
  if (m <= 0 || n <= 0) return kOk;
  Eigen::Map<RowMajorF> ym(y, m, n);
  // An empty inner dimension makes the product zero, but the bias and the rectifier still apply.
  if (k <= 0) {
    ym.setZero();
  } else {
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasAvxFma()) {
      EigenFloatProductAvxFma(w, x, y, m, n, k);
    } else
#endif
    {
      Eigen::Map<const RowMajorF> xm(x, m, k);
      // Read column-major as K x N, column j is row j of the N x K weights, which gives the
      // transpose without moving any data.
      Eigen::Map<const ColMajorF> wm(w, k, n);
      ym.noalias() = xm * wm;
    }
  }
  if (has_bias && bias != nullptr) {
    for (std::int32_t r = 0; r < m; ++r) {
      float* row = y + static_cast<std::int64_t>(r) * n;
      for (std::int32_t j = 0; j < n; ++j) row[j] += bias[j];
    }
  }
  if (relu) {
    const std::int64_t total = static_cast<std::int64_t>(m) * n;
    for (std::int64_t i = 0; i < total; ++i) {
      // NaN fails this comparison and stays in the output.
      if (y[i] < 0.0f) y[i] = 0.0f;
    }
  }
  return kOk;
}

// Computes all the sums in a temporary m x n matrix before it writes y, and allocates widened
// copies of both inputs, at eight bytes per element.
Status MatMulEigenInt8(const std::int8_t* w, const std::int32_t* bias, const std::int8_t* x,
                       std::int8_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                       std::uint8_t has_bias, std::uint8_t relu, std::int32_t e) {
  if (m <= 0 || n <= 0) return kOk;
  // Widened copies: 64-bit sums cannot overflow for any K a blob can hold.
  RowMajorI xs = Eigen::Map<const Eigen::Matrix<std::int8_t, Eigen::Dynamic, Eigen::Dynamic,
                                                Eigen::RowMajor>>(x, m, k)
                     .cast<std::int64_t>();
  RowMajorI ws = Eigen::Map<const Eigen::Matrix<std::int8_t, Eigen::Dynamic, Eigen::Dynamic,
                                                Eigen::RowMajor>>(w, n, k)
                     .cast<std::int64_t>();
  RowMajorI s = xs * ws.transpose();
  for (std::int32_t r = 0; r < m; ++r) {
    for (std::int32_t j = 0; j < n; ++j) {
      std::int64_t v = s(r, j) + (has_bias ? bias[j] : 0);
      std::int8_t q = ClampInt8(Requantize(v, e));
      // Rectifying after the clamp leaves results in 0 to 127.
      if (relu && q < 0) q = 0;
      y[static_cast<std::int64_t>(r) * n + j] = q;
    }
  }
  return kOk;
}

Status MatMulInt16(const std::int16_t* w, const std::int32_t* bias, const std::int16_t* x,
                   std::int16_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                   std::uint8_t has_bias, std::uint8_t relu, std::int32_t e) {
  return IntegerProduct<std::int16_t>(w, bias, x, y, m, n, k, has_bias != 0, relu != 0, e,
                                      &ClampInt16);
}

namespace {

// The rows of a kernel's tile; a stripe of whole tiles keeps every row in one.
constexpr std::int32_t kTileRows = 4;

// Runs a row body over blocks [b0, b1) of kTileRows rows.
class RowBlocksBody : public ThreadLoopBody {
 public:
  RowBlocksBody(const ThreadLoopBody& rows, std::int32_t m) : rows_(rows), m_(m) {}
  void operator()(const Range& blocks) const override {
    // The last block may be short: with m = 10, block 2 covers rows 8 and 9 only.
    rows_(Range(blocks.start * kTileRows, std::min(m_, blocks.end * kTileRows)));
  }

 private:
  // Held by reference, so the wrapped body must outlive this object and every loop that runs it.
  const ThreadLoopBody& rows_;
  std::int32_t m_;
};

// Tiles of tile_rows rows by tile_cols columns (a multiple of 16), row-major.
class PanelTilesBody : public ThreadLoopBody {
 public:
  PanelTilesBody(const float* a, float* c, const float* b, const float* bias, std::int32_t relu,
                 std::int32_t m, std::int32_t k, std::int32_t n, std::int32_t tile_rows,
                 std::int32_t tile_cols)
      : a_(a), c_(c), b_(b), bias_(bias), relu_(relu), m_(m), k_(k), n_(n),
        tile_rows_(tile_rows), tile_cols_(tile_cols),
        col_tiles_((n + tile_cols - 1) / tile_cols) {}
  void operator()(const Range& tiles) const override {
    for (std::int32_t t = tiles.start; t < tiles.end; ++t) {
      // Tiles are numbered along a row of tiles first. With n = 96 and tile_cols = 64 there are
      // two per row, so tile 3 starts at row tile_rows and column 64 and is 32 columns wide.
      const std::int32_t r0 = t / col_tiles_ * tile_rows_;
      const std::int32_t j0 = t % col_tiles_ * tile_cols_;
      const std::int32_t rows = std::min(tile_rows_, m_ - r0);
      const std::int32_t cols = std::min(tile_cols_, n_ - j0);
      // Packed weights hold k floats per output column, so column j0 starts at j0 * k, but only
      // where a 16-wide panel begins; this is why tile_cols must be a multiple of 16. The output
      // stride stays the full n, as a tile is a window into c.
      gemm_float_avx_panels_block(a_ + static_cast<std::int64_t>(r0) * k_,
                                  c_ + static_cast<std::int64_t>(r0) * n_ + j0, n_,
                                  b_ + static_cast<std::int64_t>(j0) * k_, bias_ + j0, rows, k_,
                                  cols, relu_);
    }
  }

 private:
  const float* a_;
  float* c_;
  const float* b_;
  const float* bias_;
  std::int32_t relu_, m_, k_, n_, tile_rows_, tile_cols_, col_tiles_;
};

// Division rounded up for a >= 0 and b > 0: 10 rows in fours make 3 blocks.
std::int32_t CeilDiv(std::int32_t a, std::int32_t b) { return (a + b - 1) / b; }

}  // namespace

// The kernel is moved into a body on this stack frame, and the pool sees it only through the block
// wrapper, so the parallel loop has to finish before this function returns.
void RunConvGemm(GemmKernel kernel, const float* a, float* c, const float* b, const float* bias,
                 std::int32_t shift, std::int32_t relu, std::int32_t m, std::int32_t k,
                 std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t z, Net* net) {
  ThreadBodyConvGemm<float, float> body(a, c, b, bias, relu, n, k, shift, x, y, z,
                                        std::move(kernel));
  const Range rows(0, m);
  if (static_cast<std::int64_t>(m) * k * n < kParallelGemmWork) {
    body(rows);
  } else {
    const RowBlocksBody blocks(body, m);
    parallel_for_default(net, blocks, Range(0, CeilDiv(m, kTileRows)));
  }
}

void RunPanelGemm(const float* a, float* c, const float* b, const float* bias, std::int32_t relu,
                  std::int32_t m, std::int32_t k, std::int32_t n, Net* net) {
  if (m <= 0 || n <= 0) return;
  // Without a network there is no pool, so the product counts as single-threaded.
  const std::int32_t threads = net != nullptr ? net->NumThreads() : 1;
  if (static_cast<std::int64_t>(m) * k * n < kParallelGemmWork || threads < 2) {
    gemm_float_avx_dispatch(a, c, b, bias, 0, relu, m, k, n, 0, 0, 0);
    return;
  }
  // Tiles of up to 64 x 64: each reads 64 rows of A and four panels of the
  // weights, a few hundred kB that the core's own cache holds while its
  // panels pass over its rows. Smaller tiles (rows first, whole tiles of
  // four; then columns, whole panels) until every thread has about four,
  // so that the guided chunks even out, but never below ~64k multiply-adds.
  std::int32_t tile_rows = std::min(64, CeilDiv(m, kTileRows) * kTileRows);
  std::int32_t tile_cols = std::min(64, CeilDiv(n, 16) * 16);
  const std::int64_t wanted = 4 * static_cast<std::int64_t>(threads);
  constexpr std::int64_t kMinTileWork = 65536;
  const auto tiles = [&](std::int32_t tr, std::int32_t tc) {
    return static_cast<std::int64_t>(CeilDiv(m, tr)) * CeilDiv(n, tc);
  };
  const auto work = [&](std::int32_t tr, std::int32_t tc) {
    return static_cast<std::int64_t>(tr) * tc * k;
  };
  // With m = 16, n = 256, k = 256 and 8 threads, 32 tiles are wanted. The 16 x 64 start gives 4;
  // halving the rows to 8 and then 4 gives 16. Halving the columns would leave 4 * 32 * 256 =
  // 32768 multiply-adds, under the minimum, so the loop stops there.
  while (tiles(tile_rows, tile_cols) < wanted) {
    if (tile_rows > kTileRows && work(tile_rows / 2, tile_cols) >= kMinTileWork) {
      // Rounding up keeps whole groups of four (12 halves to 6, then becomes 8). The result is
      // still smaller than before, so the loop ends.
      tile_rows = CeilDiv(tile_rows / 2, kTileRows) * kTileRows;
    } else if (tile_cols > 16 && work(tile_rows, tile_cols / 2) >= kMinTileWork) {
      tile_cols = CeilDiv(tile_cols / 2, 16) * 16;
    } else {
      break;
    }
  }
  const PanelTilesBody body(a, c, b, bias, relu, m, k, n, tile_rows, tile_cols);
  parallel_for_default(net, body, Range(0, static_cast<std::int32_t>(tiles(tile_rows, tile_cols))));
}

}  // namespace ferrolin
