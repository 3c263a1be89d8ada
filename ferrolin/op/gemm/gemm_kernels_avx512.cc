// Built with AVX-512 code generation; see gemm_kernels_avx512.h. Nothing
// here but intrinsics and functions of internal linkage, so no inline
// function of a shared header is compiled for AVX-512 and merged at link
// time into code that runs on other CPUs.
#include "ferrolin/op/gemm/gemm_kernels_avx512.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace ferrolin {
namespace {

// vmaxps with zero second answers zero for NaN and for -0, as the AVX/FMA
// kernels' maximum does. (The masked form: the plain intrinsic's undefined
// pass-through operand draws a false warning from GCC 12.)
inline __m512 Relu(__m512 v) {
  const __m512 zero = _mm512_setzero_ps();
  return _mm512_mask_max_ps(zero, static_cast<__mmask16>(0xffff), v, zero);
}

constexpr int kPanels = 4;

// The tile inlined into its row loop: a call per tile of a short product
// (K 64) cost about 1 % of the whole.
#if defined(__GNUC__)
#define FERROLIN_TILE_INLINE inline __attribute__((always_inline))
#else
#define FERROLIN_TILE_INLINE inline
#endif

// R rows by P panels. Full panels are 16 wide, `panel_stride` floats apart;
// a narrow tail panel (P 1) is `width` wide and read and written under mask.
// Every loop over rows and panels is unrolled, so the accumulators live in
// registers from the bias to the store (a loop left rolled kept the tile in
// memory on both sides of the k loop), and the rectifier is chosen at
// compile time.
template <int R, int P, bool kFull, bool kRelu>
FERROLIN_TILE_INLINE void Tile(const float* a, std::int64_t lda, std::int32_t k, const float* panel,
                               std::int64_t panel_stride, std::int32_t width, __mmask16 mask,
                               const float* bias, float* c, std::int64_t ldc) {
  __m512 acc[R][P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
    const __m512 bv = kFull ? _mm512_loadu_ps(bias + 16 * p) : _mm512_maskz_loadu_ps(mask, bias);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) acc[r][p] = bv;
  }
  const float* bp[P];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) bp[p] = panel + p * panel_stride;
  const std::int64_t step = kFull ? 16 : width;
  for (std::int32_t q = 0; q < k; ++q) {
    // The next tile's output lines, one a step, brought into the cache
    // while this tile computes: with a short K its stores otherwise wait on
    // them. (A plain read prefetch: prefetchw measured slower here.)
    // (An address past the block is harmless to a prefetch; it is formed
    // as an integer so no pointer leaves its array.)
    if (kFull && q < R * P) {
      __builtin_prefetch(reinterpret_cast<const void*>(
                             reinterpret_cast<std::uintptr_t>(c) +
                             sizeof(float) * static_cast<std::uintptr_t>((R + q / P) * ldc +
                                                                         16 * (q % P))),
                         0, 3);
    }
    __m512 w[P];
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      w[p] = kFull ? _mm512_loadu_ps(bp[p]) : _mm512_maskz_loadu_ps(mask, bp[p]);
      bp[p] += step;
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m512 x = _mm512_set1_ps(a[r * lda + q]);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) acc[r][p] = _mm512_fmadd_ps(x, w[p], acc[r][p]);
    }
  }
  // Stores through a moving row pointer: the offsets r * ldc, each kept
  // apart, went to the stack and back around every store.
  float* row = c;
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      const __m512 v = kRelu ? Relu(acc[r][p]) : acc[r][p];
      if (kFull) {
        _mm512_storeu_ps(row + 16 * p, v);
      } else {
        _mm512_mask_storeu_ps(row, mask, v);
      }
    }
    row += ldc;
  }
}

template <int R, int P, bool kFull>
FERROLIN_TILE_INLINE void TileRows(const float* a, std::int32_t k, const float* panel,
                                   std::int32_t width, __mmask16 mask, const float* bias, float* c,
                                   std::int64_t ldc, std::int32_t relu) {
  const std::int64_t panel_stride = static_cast<std::int64_t>(16) * k;
  if (relu != 0) {
    Tile<R, P, kFull, true>(a, k, k, panel, panel_stride, width, mask, bias, c, ldc);
  } else {
    Tile<R, P, kFull, false>(a, k, k, panel, panel_stride, width, mask, bias, c, ldc);
  }
}

// The last rows (fewer than a tile, rest > 0) as one tile of that height.
template <int R, int P, bool kFull>
inline void LastRows(std::int32_t rest, const float* a, std::int32_t k, const float* panel,
                     std::int32_t width, __mmask16 mask, const float* bias, float* c,
                     std::int64_t ldc, std::int32_t relu) {
  if constexpr (R > 0) {
    if (rest == R) {
      TileRows<R, P, kFull>(a, k, panel, width, mask, bias, c, ldc, relu);
    } else {
      LastRows<R - 1, P, kFull>(rest, a, k, panel, width, mask, bias, c, ldc, relu);
    }
  }
}

// Tile heights that keep 24 accumulators for 2, 3 and 4 panels (8 for 1).
template <int P>
constexpr int RowsFor() {
  return P == 4 ? 6 : P == 3 ? 8 : P == 2 ? 12 : 8;
}

// Every row against P panels: whole tiles, then the last rows.
template <int P, bool kFull>
void Columns(const float* a, float* c, std::int64_t ldc, const float* panel, const float* bias,
             std::int32_t m, std::int32_t k, std::int32_t width, std::int32_t relu) {
  constexpr int kR = RowsFor<P>();
  const __mmask16 mask = static_cast<__mmask16>((1u << width) - 1u);
  std::int32_t i = 0;
  for (; i + kR <= m; i += kR) {
    TileRows<kR, P, kFull>(a + static_cast<std::int64_t>(i) * k, k, panel, width, mask, bias,
                           c + i * ldc, ldc, relu);
  }
  if (i < m) {
    LastRows<kR - 1, P, kFull>(m - i, a + static_cast<std::int64_t>(i) * k, k, panel, width, mask,
                               bias, c + i * ldc, ldc, relu);
  }
}

}  // namespace

void gemm_float_avx512_panels_block(const float* a, float* c, std::int32_t ldc, const float* b,
                                    const float* bias, std::int32_t m, std::int32_t k,
                                    std::int32_t n, std::int32_t relu) {
  if (m <= 0 || n <= 0) return;
  const std::int64_t panel_floats = static_cast<std::int64_t>(16) * k;
  const std::int32_t full = n / 16;
  // Panels outermost: a block of four (256 kB at K 1024) stays in the
  // core's cache while every row passes over it.
  std::int32_t p = 0;
  for (; p + kPanels <= full; p += kPanels) {
    Columns<kPanels, true>(a, c + 16 * p, ldc, b + p * panel_floats, bias + 16 * p, m, k, 16, relu);
  }
  if (full - p == 3) {
    Columns<3, true>(a, c + 16 * p, ldc, b + p * panel_floats, bias + 16 * p, m, k, 16, relu);
  } else if (full - p == 2) {
    Columns<2, true>(a, c + 16 * p, ldc, b + p * panel_floats, bias + 16 * p, m, k, 16, relu);
  } else if (full - p == 1) {
    Columns<1, true>(a, c + 16 * p, ldc, b + p * panel_floats, bias + 16 * p, m, k, 16, relu);
  }
  std::int32_t j = full * 16;
  const float* tail = b + full * panel_floats;
  if (n - j >= 8) {
    Columns<1, false>(a, c + j, ldc, tail, bias + j, m, k, 8, relu);
    tail += static_cast<std::int64_t>(8) * k;
    j += 8;
  }
  if (n - j >= 4) Columns<1, false>(a, c + j, ldc, tail, bias + j, m, k, 4, relu);
}

}  // namespace ferrolin

#else  // !__AVX512F__

#include <cmath>

namespace ferrolin {

// Only reached where CpuHasAvx512() never holds (the file is built for
// AVX-512 on every x86 target): the same bits one output at a time.
void gemm_float_avx512_panels_block(const float* a, float* c, std::int32_t ldc, const float* b,
                                    const float* bias, std::int32_t m, std::int32_t k,
                                    std::int32_t n, std::int32_t relu) {
  const std::int32_t full = n / 16;
  for (std::int32_t j = 0; j < n; ++j) {
    const float* start = b;
    std::int32_t width = 16, col = j % 16;
    if (j >= full * 16) {
      const std::int32_t rest = n - full * 16;
      start = b + static_cast<std::int64_t>(full) * 16 * k;
      col = j - full * 16;
      width = rest >= 8 && col < 8 ? 8 : 4;
      if (rest >= 8 && col >= 8) {
        start += static_cast<std::int64_t>(8) * k;
        col -= 8;
      }
    } else {
      start = b + static_cast<std::int64_t>(j / 16) * 16 * k;
    }
    for (std::int32_t i = 0; i < m; ++i) {
      float s = bias[j];
      for (std::int32_t q = 0; q < k; ++q) {
        s = std::fmaf(a[static_cast<std::int64_t>(i) * k + q],
                      start[static_cast<std::int64_t>(q) * width + col], s);
      }
      c[static_cast<std::int64_t>(i) * ldc + j] = relu != 0 ? (s > 0.0f ? s : 0.0f) : s;
    }
  }
}

}  // namespace ferrolin

#endif  // __AVX512F__
