/*
 * Computes C = A * B + bias with an optional ReLU, in two families that read B differently. The
 * panel kernels take B packed in panels of 16, then 8, then 4 columns, start from the bias and use
 * fused multiply-adds; the row kernels take k consecutive floats per output column, sum in four
 * lanes with separate multiplies and adds, and add the bias last. Their results may thus differ in
 * the last bits. Kernels with a status return 1 when C is written and 0, with C untouched, when
 * they refuse the shape. The scalar references repeat the arithmetic of each family step by step.
 */
#include "ferrolin/op/gemm/gemm_kernels.h"

#include <cmath>

#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels_avx512.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROLIN_X86 1
// The attributes turn on the instruction set for single functions, so the rest of the file keeps
// the build's baseline. A function marked AVX_FMA may be called only after the processor has been
// checked. The helpers carry the mark too, since the intrinsics must be inlined into code of a
// matching target.
#define AVX_FMA __attribute__((target("avx,fma")))
#define SSE3 __attribute__((target("sse3")))
#endif

namespace ferrolin {

// The lambda holds a copy of the function pointer and returns nothing, so a kernel that refuses a
// shape by returning 0 cannot report it through the wrapper. Choose fn to suit k and n before
// wrapping it.
GemmKernel AsGemmKernel(GemmFn fn) {
  return [fn](const float* a, float* c, const float* b, const float* bias, std::int32_t shift,
              std::int32_t relu, std::int32_t m, std::int32_t k, std::int32_t n, std::int32_t x,
              std::int32_t y, std::int32_t z) { fn(a, c, b, bias, shift, relu, m, k, n, x, y, z); };
}

namespace {

// The ReLU of the vector kernels: a maximum whose zero operand wins when
// the two are unordered or equal, so NaN and -0 become +0.
inline float ReluVector(float v) { return v > 0.0f ? v : 0.0f; }

// The product is formed in 64 bits, because r * k can pass the 32-bit range for large matrices.
inline const float* Row(const float* base, std::int32_t r, std::int32_t k) {
  return base + static_cast<std::int64_t>(r) * k;
}

// Where a column's panel starts, its width, and the column's place in it.
struct PanelPos {
  const float* start;
  // The width is also the step between consecutive k entries of one column, since a panel stores
  // its columns side by side.
  std::int32_t width;
  std::int32_t col;
};

// Columns before a panel take k floats each, so a panel that begins at column p starts at b + p *
// k. With n = 28 the panels begin at columns 0, 16 and 24: column 20 is place 4 of the 8-wide
// panel at b + 16 * k, and column 26 is place 2 of the 4-wide panel at b + 24 * k. This holds for
// n a multiple of 4, where at most one panel of 8 and one of 4 follow the wide ones.
PanelPos Locate(const float* b, std::int32_t k, std::int32_t n, std::int32_t j) {
  const std::int32_t full = n / 16;
  if (j < full * 16) return {b + static_cast<std::int64_t>(j / 16) * 16 * k, 16, j % 16};
  const std::int32_t rest = n - full * 16;
  const float* after = b + static_cast<std::int64_t>(full) * 16 * k;
  if (rest >= 8 && j < full * 16 + 8) return {after, 8, j - full * 16};
  const std::int32_t base = full * 16 + (rest >= 8 ? 8 : 0);
  return {b + static_cast<std::int64_t>(base) * k, 4, j - base};
}

}  // namespace

std::int32_t gemm_float_panels_reference(const float* a, float* c, const float* b,
                                         const float* bias, std::int32_t, std::int32_t relu,
                                         std::int32_t m, std::int32_t k, std::int32_t n,
                                         std::int32_t, std::int32_t, std::int32_t) {
  // There is no panel narrower than 4 columns, so other widths are refused before anything is
  // written.
  if (n % 4 != 0) return 0;
  for (std::int32_t j = 0; j < n; ++j) {
    const PanelPos p = Locate(b, k, n, j);
    for (std::int32_t i = 0; i < m; ++i) {
      // The sum starts from the bias, as the vector accumulators do. Adding it at the end would
      // round differently and lose the equality of bits.
      float s = bias[j];
      const float* ar = a + static_cast<std::int64_t>(i) * k;
      for (std::int32_t q = 0; q < k; ++q) {
        s = std::fmaf(ar[q], p.start[static_cast<std::int64_t>(q) * p.width + p.col], s);
      }
      c[static_cast<std::int64_t>(i) * n + j] = relu != 0 ? ReluVector(s) : s;
    }
  }
  return 1;
}

#if FERROLIN_X86

namespace {

// One tile of R rows (4 or 1) over a 16- or 8-column panel, R x (W / 8)
// accumulators, k unrolled by two.
template <int R, int W>
AVX_FMA void TileWide(const float* a, std::int32_t k, const float* panel, const float* bias,
                      float* c, std::int32_t n, std::int32_t relu) {
  // V is the number of 8-float vectors per row. The 4 x 16 tile keeps eight accumulators, four
  // weight vectors and one broadcast value live, which fits the 16 YMM registers of 64-bit mode.
  constexpr int V = W / 8;
  __m256 acc[R][V];
  for (int v = 0; v < V; ++v) {
    const __m256 bv = _mm256_loadu_ps(bias + 8 * v);
    for (int r = 0; r < R; ++r) acc[r][v] = bv;
  }
  const float* bp = panel;
  // The largest even count not above k: for k = 5 the loop takes q = 0 and 2, and the step after
  // it takes q = 4.
  const std::int32_t k2 = k / 2 * 2;
  std::int32_t q = 0;
  for (; q < k2; q += 2) {
    __m256 w0[V], w1[V];
    for (int v = 0; v < V; ++v) {
      w0[v] = _mm256_loadu_ps(bp + 8 * v);
      w1[v] = _mm256_loadu_ps(bp + W + 8 * v);
    }
    // Both steps go into the same accumulator, q before q + 1. Unrolling therefore saves loop
    // overhead but leaves the scalar order of additions, and so the bits, as they were. Splitting
    // the steps over two accumulators would break that.
    for (int r = 0; r < R; ++r) {
      const __m256 x0 = _mm256_set1_ps(a[static_cast<std::int64_t>(r) * k + q]);
      for (int v = 0; v < V; ++v) acc[r][v] = _mm256_fmadd_ps(x0, w0[v], acc[r][v]);
      const __m256 x1 = _mm256_set1_ps(a[static_cast<std::int64_t>(r) * k + q + 1]);
      for (int v = 0; v < V; ++v) acc[r][v] = _mm256_fmadd_ps(x1, w1[v], acc[r][v]);
    }
    bp += 2 * W;
  }
  // An odd k leaves one step. bp has moved past the pairs and points at the last W weights of the
  // panel.
  if (q < k) {
    for (int r = 0; r < R; ++r) {
      const __m256 x0 = _mm256_set1_ps(a[static_cast<std::int64_t>(r) * k + q]);
      for (int v = 0; v < V; ++v) {
        acc[r][v] = _mm256_fmadd_ps(x0, _mm256_loadu_ps(bp + 8 * v), acc[r][v]);
      }
    }
  }
  const __m256 zero = _mm256_setzero_ps();
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < V; ++v) {
      // The operand order matters: MAXPS returns its second operand when either is NaN or when
      // both are zeros. With zero second, NaN and -0 become +0, as in ReluVector; swapped, they
      // would pass through.
      const __m256 out = relu != 0 ? _mm256_max_ps(acc[r][v], zero) : acc[r][v];
      // Here n is just the distance between rows of c. gemm_float_avx_panels_block passes its ldc
      // in this place.
      _mm256_storeu_ps(c + static_cast<std::int64_t>(r) * n + 8 * v, out);
    }
  }
}

// The 4-column panel on 128-bit fused multiply-adds.
template <int R>
AVX_FMA void TileNarrow(const float* a, std::int32_t k, const float* panel, const float* bias,
                        float* c, std::int32_t n, std::int32_t relu) {
  // Four columns need 128-bit vectors: an 8-float load of bias or store to c would run past the
  // last columns, into the next row or beyond the buffer.
  __m128 acc[R];
  const __m128 bv = _mm_loadu_ps(bias);
  for (int r = 0; r < R; ++r) acc[r] = bv;
  const float* bp = panel;
  const std::int32_t k2 = k / 2 * 2;
  std::int32_t q = 0;
  for (; q < k2; q += 2) {
    const __m128 w0 = _mm_loadu_ps(bp);
    const __m128 w1 = _mm_loadu_ps(bp + 4);
    for (int r = 0; r < R; ++r) {
      // The same two ordered steps as in TileWide, so a column gets the same rounding whichever
      // panel width it falls in.
      acc[r] = _mm_fmadd_ps(_mm_set1_ps(a[static_cast<std::int64_t>(r) * k + q]), w0, acc[r]);
      acc[r] =
          _mm_fmadd_ps(_mm_set1_ps(a[static_cast<std::int64_t>(r) * k + q + 1]), w1, acc[r]);
    }
    bp += 8;
  }
  if (q < k) {
    const __m128 w0 = _mm_loadu_ps(bp);
    for (int r = 0; r < R; ++r) {
      acc[r] = _mm_fmadd_ps(_mm_set1_ps(a[static_cast<std::int64_t>(r) * k + q]), w0, acc[r]);
    }
  }
  const __m128 zero = _mm_setzero_ps();
  for (int r = 0; r < R; ++r) {
    const __m128 out = relu != 0 ? _mm_max_ps(acc[r], zero) : acc[r];
    _mm_storeu_ps(c + static_cast<std::int64_t>(r) * n, out);
  }
}

// Every panel, in order, for the R rows starting at row i.
template <int R>
AVX_FMA void RowBlockAllPanels(const float* a, float* c, const float* b, const float* bias,
                               std::int32_t i, std::int32_t k, std::int32_t n, std::int32_t relu) {
  // Rows of A are k floats apart and rows of C n apart, while b and bias are not moved by i,
  // because the R rows share the same panels.
  const float* ar = a + static_cast<std::int64_t>(i) * k;
  float* cr = c + static_cast<std::int64_t>(i) * n;
  const float* bp = b;
  std::int32_t j = 0;
  // bp and j advance together, and the sequence 16, 8, 4 must agree with how B was packed. For n =
  // 28 this runs one tile of each width, at columns 0, 16 and 24.
  for (; j + 16 <= n; j += 16) {
    TileWide<R, 16>(ar, k, bp, bias + j, cr + j, n, relu);
    bp += static_cast<std::int64_t>(16) * k;
  }
  if (n - j >= 8) {
    TileWide<R, 8>(ar, k, bp, bias + j, cr + j, n, relu);
    bp += static_cast<std::int64_t>(8) * k;
    j += 8;
  }
  // n has to be a multiple of 4; a remainder of 1 to 3 columns would be left unwritten.
  if (n - j >= 4) TileNarrow<R>(ar, k, bp, bias + j, cr + j, n, relu);
}

}  // namespace

// Holds one 16-column panel fixed and runs it down the rows of A, so the panel's 16 * k floats are
// reused while they are in cache. It has no tail for narrower panels, so n must be a multiple of
// 16.
AVX_FMA void gemm_float_avx_4x16_panels_outer(const float* a, float* c, const float* b,
                                              const float* bias, std::int32_t m, std::int32_t k,
                                              std::int32_t n, std::int32_t relu) {
  const std::int32_t m4 = m / 4 * 4;
  for (std::int32_t j = 0; j + 16 <= n; j += 16) {
    const float* panel = b + static_cast<std::int64_t>(j) * k;
    std::int32_t i = 0;
    // Seven rows are one tile of 4 and three tiles of 1. Both sizes do the same operations per
    // element, so a row's result does not depend on which tile it lands in.
    for (; i < m4; i += 4) {
      TileWide<4, 16>(a + static_cast<std::int64_t>(i) * k, k, panel, bias + j,
                      c + static_cast<std::int64_t>(i) * n + j, n, relu);
    }
    for (; i < m; ++i) {
      TileWide<1, 16>(a + static_cast<std::int64_t>(i) * k, k, panel, bias + j,
                      c + static_cast<std::int64_t>(i) * n + j, n, relu);
    }
  }
}

// Writes an m x n block into a wider output whose rows are ldc floats apart, leaving the columns
// past n alone. Rows of A are still k apart. As in the other panel kernels, n must be a multiple
// of 4.
AVX_FMA void gemm_float_avx_panels_block(const float* a, float* c, std::int32_t ldc,
                                         const float* b, const float* bias, std::int32_t m,
                                         std::int32_t k, std::int32_t n, std::int32_t relu) {
  // The AVX-512 kernel gets the same b, so the choice does not change how the weights have to be
  // packed. It is made on each call.
  if (CpuHasAvx512()) {
    gemm_float_avx512_panels_block(a, c, ldc, b, bias, m, k, n, relu);
    return;
  }
  const std::int32_t m4 = m / 4 * 4;
  const float* panel = b;
  std::int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    std::int32_t i = 0;
    for (; i < m4; i += 4) {
      TileWide<4, 16>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                      ldc, relu);
    }
    for (; i < m; ++i) {
      TileWide<1, 16>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                      ldc, relu);
    }
    panel += static_cast<std::int64_t>(16) * k;
  }
  // panel and j must move by the same number of columns, here and above, or the 4-column tail
  // would pair weights with the wrong bias and output.
  if (n - j >= 8) {
    std::int32_t i = 0;
    for (; i < m4; i += 4) {
      TileWide<4, 8>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                     ldc, relu);
    }
    for (; i < m; ++i) {
      TileWide<1, 8>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                     ldc, relu);
    }
    panel += static_cast<std::int64_t>(8) * k;
    j += 8;
  }
  if (n - j >= 4) {
    std::int32_t i = 0;
    for (; i < m4; i += 4) {
      TileNarrow<4>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                    ldc, relu);
    }
    for (; i < m; ++i) {
      TileNarrow<1>(Row(a, i, k), k, panel, bias + j, c + static_cast<std::int64_t>(i) * ldc + j,
                    ldc, relu);
    }
  }
}

AVX_FMA void gemm_float_avx_4x16_rows_outer(const float* a, float* c, const float* b,
                                            const float* bias, std::int32_t m, std::int32_t k,
                                            std::int32_t n, std::int32_t relu) {
  // With N a multiple of 16 the walk over all panels has no 8 or 4 tail.
  gemm_float_avx_4x16_8_4(a, c, b, bias, m, k, n, relu);
}

// Takes four rows at a time across the full width of B, then the last m % 4 rows singly. The outer
// loop is over rows, the reverse of gemm_float_avx_4x16_panels_outer, but the per-element
// arithmetic is the same.
AVX_FMA void gemm_float_avx_4x16_8_4(const float* a, float* c, const float* b, const float* bias,
                                     std::int32_t m, std::int32_t k, std::int32_t n,
                                     std::int32_t relu) {
  const std::int32_t m4 = m / 4 * 4;
  std::int32_t i = 0;
  for (; i < m4; i += 4) RowBlockAllPanels<4>(a, c, b, bias, i, k, n, relu);
  for (; i < m; ++i) RowBlockAllPanels<1>(a, c, b, bias, i, k, n, relu);
}

// Picks the loop order from the shape once AVX-512 is ruled out. With n = 32, m = 8 goes panel by
// panel and m = 40 row block by row block; n = 28 needs the narrow panels; n = 30 returns 0 and
// leaves c alone. The unnamed parameters are there for the common kernel signature. The caller
// must have checked CpuHasAvxFma(), since this function is itself built for AVX.
std::int32_t gemm_float_avx_dispatch(const float* a, float* c, const float* b, const float* bias,
                                     std::int32_t, std::int32_t relu, std::int32_t m,
                                     std::int32_t k, std::int32_t n, std::int32_t, std::int32_t,
                                     std::int32_t) {
  if (n % 4 == 0 && CpuHasAvx512()) {
    gemm_float_avx512_panels_block(a, c, n, b, bias, m, k, n, relu);
    return 1;
  }
  if (n % 16 == 0 && m < n) {
    gemm_float_avx_4x16_panels_outer(a, c, b, bias, m, k, n, relu);
  } else if (n % 16 == 0) {
    gemm_float_avx_4x16_rows_outer(a, c, b, bias, m, k, n, relu);
  } else if (n % 4 == 0) {
    gemm_float_avx_4x16_8_4(a, c, b, bias, m, k, n, relu);
  } else {
    return 0;
  }
  return 1;
}

namespace {

// The four lane sums of row ar against row br over k (a multiple of 4).
SSE3 inline __m128 LaneSums(const float* ar, const float* br, std::int32_t k) {
  __m128 acc = _mm_setzero_ps();
  for (std::int32_t q = 0; q < k; q += 4) {
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(ar + q), _mm_loadu_ps(br + q)));
  }
  return acc;
}

// Lane c of the result is ((x0 + x1) + (x2 + x3)) of accumulator c.
SSE3 inline __m128 Reduce4(__m128 a0, __m128 a1, __m128 a2, __m128 a3) {
  // The first additions give a0 as (x0 + x1, x2 + x3) next to the same pair for a1; the outer one
  // adds each pair. Four accumulators thus become four finished sums, one per lane. The horizontal
  // add is what needs SSE3.
  return _mm_hadd_ps(_mm_hadd_ps(a0, a1), _mm_hadd_ps(a2, a3));
}

// The bias comes in after the lanes are reduced, unlike in the panel kernels. Zero is the second
// operand of the maximum, so NaN and -0 turn into +0.
SSE3 inline __m128 Finish(__m128 v, __m128 bias, std::int32_t relu) {
  v = _mm_add_ps(v, bias);
  return relu != 0 ? _mm_max_ps(v, _mm_setzero_ps()) : v;
}

}  // namespace

// B is not in panels here: output column j has its k weights at b + j * k, so an element is a dot
// product of two contiguous rows.
SSE3 std::int32_t inner_product_n4_sse(const float* a, float* c, const float* b,
                                       const float* bias, std::int32_t, std::int32_t relu,
                                       std::int32_t m, std::int32_t k, std::int32_t n,
                                       std::int32_t, std::int32_t, std::int32_t) {
  if (k % 4 != 0 || n % 4 != 0) return 0;
  // A 2 x 4 tile: two rows of A against four rows of B per pass over K. A
  // lone last row keeps the same per-lane sums, so it matches a paired one.
  std::int32_t i = 0;
  for (; i + 2 <= m; i += 2) {
    const float* a0 = Row(a, i, k);
    const float* a1 = Row(a, i + 1, k);
    for (std::int32_t j = 0; j < n; j += 4) {
      __m128 acc0[4], acc1[4];
      for (int col = 0; col < 4; ++col) acc0[col] = acc1[col] = _mm_setzero_ps();
      for (std::int32_t q = 0; q < k; q += 4) {
        const __m128 x0 = _mm_loadu_ps(a0 + q);
        const __m128 x1 = _mm_loadu_ps(a1 + q);
        // Each weight vector is loaded once and used for both rows of A, which is the gain of
        // pairing them.
        for (int col = 0; col < 4; ++col) {
          const __m128 w = _mm_loadu_ps(Row(b, j + col, k) + q);
          acc0[col] = _mm_add_ps(acc0[col], _mm_mul_ps(x0, w));
          acc1[col] = _mm_add_ps(acc1[col], _mm_mul_ps(x1, w));
        }
      }
      const __m128 bv = _mm_loadu_ps(bias + j);
      _mm_storeu_ps(c + static_cast<std::int64_t>(i) * n + j,
                    Finish(Reduce4(acc0[0], acc0[1], acc0[2], acc0[3]), bv, relu));
      _mm_storeu_ps(c + static_cast<std::int64_t>(i + 1) * n + j,
                    Finish(Reduce4(acc1[0], acc1[1], acc1[2], acc1[3]), bv, relu));
    }
  }
  // At most one row is left, when m is odd. LaneSums adds in the same order as the paired loop.
  for (; i < m; ++i) {
    for (std::int32_t j = 0; j < n; j += 4) {
      const float* ar = Row(a, i, k);
      const __m128 v = Reduce4(LaneSums(ar, Row(b, j, k), k), LaneSums(ar, Row(b, j + 1, k), k),
                               LaneSums(ar, Row(b, j + 2, k), k),
                               LaneSums(ar, Row(b, j + 3, k), k));
      _mm_storeu_ps(c + static_cast<std::int64_t>(i) * n + j,
                    Finish(v, _mm_loadu_ps(bias + j), relu));
    }
  }
  return 1;
}

SSE3 std::int32_t inner_product_n3_sse(const float* a, float* c, const float* b,
                                       const float* bias, std::int32_t, std::int32_t relu,
                                       std::int32_t m, std::int32_t k, std::int32_t n,
                                       std::int32_t, std::int32_t, std::int32_t) {
  if (k % 4 != 0 || n != 3) return 0;
  // Three bias values only: the fourth lane is never stored.
  const __m128 bv = _mm_setr_ps(bias[0], bias[1], bias[2], 0.0f);
  for (std::int32_t i = 0; i < m; ++i) {
    const float* ar = Row(a, i, k);
    const __m128 v = Reduce4(LaneSums(ar, Row(b, 0, k), k), LaneSums(ar, Row(b, 1, k), k),
                             LaneSums(ar, Row(b, 2, k), k), _mm_setzero_ps());
    // Storing four lanes straight into c would overwrite the first value of the next row, or run
    // past the end on the last one, so the result goes through a local buffer.
    alignas(16) float out[4];
    _mm_store_ps(out, Finish(v, bv, relu));
    float* cr = c + static_cast<std::int64_t>(i) * 3;
    cr[0] = out[0];
    cr[1] = out[1];
    cr[2] = out[2];
  }
  return 1;
}

SSE3 std::int32_t inner_product_n2_sse(const float* a, float* c, const float* b,
                                       const float* bias, std::int32_t, std::int32_t relu,
                                       std::int32_t m, std::int32_t k, std::int32_t n,
                                       std::int32_t, std::int32_t, std::int32_t) {
  if (k % 4 != 0 || n != 2) return 0;
  // The bias pair is repeated because one vector carries two output rows.
  const __m128 bv = _mm_setr_ps(bias[0], bias[1], bias[0], bias[1]);
  std::int32_t i = 0;
  for (; i + 2 <= m; i += 2) {
    const float* a0 = Row(a, i, k);
    const float* a1 = Row(a, i + 1, k);
    // The lanes come out as row i columns 0 and 1, then row i + 1 columns 0 and 1. That is the
    // layout of c when n is 2, so one store writes both rows.
    const __m128 v = Reduce4(LaneSums(a0, b, k), LaneSums(a0, Row(b, 1, k), k),
                             LaneSums(a1, b, k), LaneSums(a1, Row(b, 1, k), k));
    _mm_storeu_ps(c + static_cast<std::int64_t>(i) * 2, Finish(v, bv, relu));
  }
  // A lone last row has just two outputs. The unused lanes are filled with zero sums and dropped,
  // so nothing is written past the end of c.
  if (i < m) {
    const float* a0 = Row(a, i, k);
    const __m128 v = Reduce4(LaneSums(a0, b, k), LaneSums(a0, Row(b, 1, k), k),
                             _mm_setzero_ps(), _mm_setzero_ps());
    alignas(16) float out[4];
    _mm_store_ps(out, Finish(v, bv, relu));
    c[static_cast<std::int64_t>(i) * 2] = out[0];
    c[static_cast<std::int64_t>(i) * 2 + 1] = out[1];
  }
  return 1;
}

SSE3 std::int32_t inner_product_n1_sse(const float* a, float* c, const float* b,
                                       const float* bias, std::int32_t, std::int32_t relu,
                                       std::int32_t m, std::int32_t k, std::int32_t n,
                                       std::int32_t, std::int32_t, std::int32_t) {
  if (k % 4 != 0 || n != 1) return 0;
  const __m128 bv = _mm_set1_ps(bias[0]);
  std::int32_t i = 0;
  // With n = 1 the outputs of consecutive rows are adjacent, so four rows of A fill the four lanes
  // and go out in one store.
  for (; i + 4 <= m; i += 4) {
    const __m128 v = Reduce4(LaneSums(Row(a, i, k), b, k), LaneSums(Row(a, i + 1, k), b, k),
                             LaneSums(Row(a, i + 2, k), b, k), LaneSums(Row(a, i + 3, k), b, k));
    _mm_storeu_ps(c + i, Finish(v, bv, relu));
  }
  for (; i < m; ++i) {
    const __m128 v = Reduce4(LaneSums(Row(a, i, k), b, k), _mm_setzero_ps(), _mm_setzero_ps(),
                             _mm_setzero_ps());
    // Only lane 0 holds a real sum here, and it alone is written.
    c[i] = _mm_cvtss_f32(Finish(v, bv, relu));
  }
  return 1;
}

// Computes (x + offset) * scale in place, in whole groups of 16. count should be a multiple of 16:
// a count of 20 would read and write 32 floats. Adding before scaling is part of the result, as
// the offset is in the units of the unscaled data.
AVX_FMA void rescale_float_avx(float* data, std::int32_t count, float scale, float offset) {
  const __m256 s = _mm256_set1_ps(scale);
  const __m256 o = _mm256_set1_ps(offset);
  for (std::int32_t i = 0; i < count; i += 16) {
    _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(data + i), o), s));
    _mm256_storeu_ps(data + i + 8,
                     _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(data + i + 8), o), s));
  }
}

// The same groups of 16 and the same two roundings as the AVX form, on four 128-bit vectors, so
// the requirement on count is the same.
void rescale_float_sse(float* data, std::int32_t count, float scale, float offset) {
  const __m128 s = _mm_set1_ps(scale);
  const __m128 o = _mm_set1_ps(offset);
  for (std::int32_t i = 0; i < count; i += 16) {
    for (std::int32_t v = 0; v < 16; v += 4) {
      _mm_storeu_ps(data + i + v, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(data + i + v), o), s));
    }
  }
}

#else  // !FERROLIN_X86

// Without x86 vectors every name gives its scalar form, which rounds as the
// vector kernels do; the panel kernels are only chosen behind CpuHasAvxFma.
std::int32_t gemm_float_avx_dispatch(const float* a, float* c, const float* b, const float* bias,
                                     std::int32_t shift, std::int32_t relu, std::int32_t m,
                                     std::int32_t k, std::int32_t n, std::int32_t x,
                                     std::int32_t y, std::int32_t z) {
  // Passes on the reference's status, so a width that is not a multiple of 4 is refused here as
  // well.
  return gemm_float_panels_reference(a, c, b, bias, shift, relu, m, k, n, x, y, z);
}

void gemm_float_avx_4x16_panels_outer(const float* a, float* c, const float* b, const float* bias,
                                      std::int32_t m, std::int32_t k, std::int32_t n,
                                      std::int32_t relu) {
  gemm_float_panels_reference(a, c, b, bias, 0, relu, m, k, n, 0, 0, 0);
}

void gemm_float_avx_4x16_rows_outer(const float* a, float* c, const float* b, const float* bias,
                                    std::int32_t m, std::int32_t k, std::int32_t n,
                                    std::int32_t relu) {
  gemm_float_panels_reference(a, c, b, bias, 0, relu, m, k, n, 0, 0, 0);
}

void gemm_float_avx_4x16_8_4(const float* a, float* c, const float* b, const float* bias,
                             std::int32_t m, std::int32_t k, std::int32_t n, std::int32_t relu) {
  gemm_float_panels_reference(a, c, b, bias, 0, relu, m, k, n, 0, 0, 0);
}

// The loop of gemm_float_panels_reference is repeated because that one writes its rows n apart,
// while here they are ldc apart.
void gemm_float_avx_panels_block(const float* a, float* c, std::int32_t ldc, const float* b,
                                 const float* bias, std::int32_t m, std::int32_t k, std::int32_t n,
                                 std::int32_t relu) {
  for (std::int32_t j = 0; j < n; ++j) {
    const PanelPos p = Locate(b, k, n, j);
    for (std::int32_t i = 0; i < m; ++i) {
      float s = bias[j];
      const float* ar = Row(a, i, k);
      for (std::int32_t q = 0; q < k; ++q) {
        s = std::fmaf(ar[q], p.start[static_cast<std::int64_t>(q) * p.width + p.col], s);
      }
      c[static_cast<std::int64_t>(i) * ldc + j] = relu != 0 ? ReluVector(s) : s;
    }
  }
}

// Each row kernel refuses the widths its vector form refuses.
#define FERROLIN_ROW_KERNEL(name, fits)                                                       \
  std::int32_t name(const float* a, float* c, const float* b, const float* bias,              \
                    std::int32_t shift, std::int32_t relu, std::int32_t m, std::int32_t k,    \
                    std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t z) {         \
    if (!(fits)) return 0;                                                                    \
    return inner_product_sse_reference(a, c, b, bias, shift, relu, m, k, n, x, y, z);         \
  }
// The reference accepts any n and checks k itself, so the width test has to come from the macro.
// Without it the kernel for n = 3, say, would accept a width of 5 that its vector form turns down.
FERROLIN_ROW_KERNEL(inner_product_n4_sse, n % 4 == 0)
FERROLIN_ROW_KERNEL(inner_product_n3_sse, n == 3)
FERROLIN_ROW_KERNEL(inner_product_n2_sse, n == 2)
FERROLIN_ROW_KERNEL(inner_product_n1_sse, n == 1)
#undef FERROLIN_ROW_KERNEL

namespace {
// Touches exactly count floats, with no rounding up to a group.
void RescaleScalar(float* data, std::int32_t count, float scale, float offset) {
  for (std::int32_t i = 0; i < count; ++i) data[i] = (data[i] + offset) * scale;
}
}  // namespace

void rescale_float_avx(float* data, std::int32_t count, float scale, float offset) {
  RescaleScalar(data, count, scale, offset);
}

void rescale_float_sse(float* data, std::int32_t count, float scale, float offset) {
  RescaleScalar(data, count, scale, offset);
}

#endif  // FERROLIN_X86

// Scalar form of the SSE row kernels: l[t] plays the part of lane t, and n is free because the
// elements do not depend on each other.
std::int32_t inner_product_sse_reference(const float* a, float* c, const float* b,
                                         const float* bias, std::int32_t, std::int32_t relu,
                                         std::int32_t m, std::int32_t k, std::int32_t n,
                                         std::int32_t, std::int32_t, std::int32_t) {
  if (k % 4 != 0) return 0;
  for (std::int32_t i = 0; i < m; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::int32_t q = 0; q < k; q += 4) {
        for (int t = 0; t < 4; ++t) {
          const float p = Row(a, i, k)[q + t] * Row(b, j, k)[q + t];
          l[t] = l[t] + p;
        }
      }
      // The brackets follow the two horizontal adds of Reduce4, with the bias last. Summing the
      // lanes from left to right would round differently.
      const float v = ((l[0] + l[1]) + (l[2] + l[3])) + bias[j];
      c[static_cast<std::int64_t>(i) * n + j] = relu != 0 ? ReluVector(v) : v;
    }
  }
  return 1;
}

// One running sum from first to last, with no condition on n; an empty range gives 0. The order
// differs from the four lane sums, so the last bits may too.
float dot_product_float(const float* a, const float* b, std::int32_t n) {
  float s = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float p = a[i] * b[i];
    s = s + p;
  }
  return s;
}

// Takes any k and n and so has no refusal: it returns 1 in every case. B is laid out as for the
// row kernels, k floats per output column.
std::int32_t inner_product_generic(const float* a, float* c, const float* b, const float* bias,
                                   std::int32_t, std::int32_t relu, std::int32_t m,
                                   std::int32_t k, std::int32_t n, std::int32_t, std::int32_t,
                                   std::int32_t) {
  for (std::int32_t i = 0; i < m; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      float x = dot_product_float(a + static_cast<std::int64_t>(i) * k,
                                  b + static_cast<std::int64_t>(j) * k, k) +
                bias[j];
      // This comparison is false for NaN and for -0, so both pass through unchanged, whereas
      // ReluVector and the vector kernels turn them into +0.
      if (relu != 0 && x < 0.0f) x = 0.0f;
      c[static_cast<std::int64_t>(i) * n + j] = x;
    }
  }
  return 1;
}

}  // namespace ferrolin
