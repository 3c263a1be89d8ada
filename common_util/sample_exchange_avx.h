// The AVX form of exchangeSamples (sample_copy.h) as an inline function, for
// callers that exchange many short runs and would otherwise pay a call per
// run (the fixed-frame adapter's steady state). Include it from x86 sources
// only, and call it only from functions built for AVX (target("avx")) once
// cpuFeatures() has shown the CPU runs it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace kivocore {
namespace exchange_avx {

// A run of Groups vector groups, 8(Groups - 1) < n <= 8 Groups: every group
// is loaded before any is stored, so no load waits behind a store to a place
// a multiple of 4096 bytes away, and a target below the source is safe. The
// last group ends at the run's end, overlapping the one before when the run
// is not whole groups (it stores the values loaded, so the overlap is
// harmless).
// Where group g of a run of n samples in Groups groups starts.
constexpr size_t groupAt(int g, int groups, size_t n) {
  return g + 1 < groups ? 8 * static_cast<size_t>(g) : n - 8;
}

template <int Groups>
__attribute__((target("avx"), always_inline)) inline void exchangeGroups(float* block,
                                                                         const float* from,
                                                                         float* to, size_t n) {
  __m256 held[Groups];
  __m256 taken[Groups];
#pragma GCC unroll 8
  for (int g = 0; g < Groups; ++g) held[g] = _mm256_loadu_ps(block + groupAt(g, Groups, n));
#pragma GCC unroll 8
  for (int g = 0; g < Groups; ++g) taken[g] = _mm256_loadu_ps(from + groupAt(g, Groups, n));
#pragma GCC unroll 8
  for (int g = 0; g < Groups; ++g) _mm256_storeu_ps(to + groupAt(g, Groups, n), held[g]);
#pragma GCC unroll 8
  for (int g = 0; g < Groups; ++g) _mm256_storeu_ps(block + groupAt(g, Groups, n), taken[g]);
}

}  // namespace exchange_avx

// block[i] becomes from[i] while to[i] takes block's old value, i < n; to may
// start below from and overlap it (every from[i] is read before to[i] would
// overwrite it).
__attribute__((target("avx"), always_inline)) inline void exchangeRunAvx(float* block,
                                                                         const float* from,
                                                                         float* to, size_t n) {
  if (n < 8) {
    if (n < 4) {
      for (size_t i = 0; i < n; ++i) {
        to[i] = block[i];
        block[i] = from[i];
      }
      return;
    }
    // Two groups of four, the second ending at the run's end.
    const __m128 held0 = _mm_loadu_ps(block), taken0 = _mm_loadu_ps(from);
    const __m128 held1 = _mm_loadu_ps(block + n - 4), taken1 = _mm_loadu_ps(from + n - 4);
    _mm_storeu_ps(to, held0);
    _mm_storeu_ps(block, taken0);
    _mm_storeu_ps(to + n - 4, held1);
    _mm_storeu_ps(block + n - 4, taken1);
    return;
  }
  switch ((n + 7) / 8) {
    case 1:
      return exchange_avx::exchangeGroups<1>(block, from, to, n);
    case 2:
      return exchange_avx::exchangeGroups<2>(block, from, to, n);
    case 3:
      return exchange_avx::exchangeGroups<3>(block, from, to, n);
    case 4:
      return exchange_avx::exchangeGroups<4>(block, from, to, n);
    case 5:
      return exchange_avx::exchangeGroups<5>(block, from, to, n);
    case 6:
      return exchange_avx::exchangeGroups<6>(block, from, to, n);
    case 7:
      return exchange_avx::exchangeGroups<7>(block, from, to, n);
    case 8:
      return exchange_avx::exchangeGroups<8>(block, from, to, n);
    default:
      break;
  }
  // Longer runs store to aligned places (a store across two cache lines
  // costs two); a block at the same place modulo a group then is aligned as
  // well. The first and the last group are loaded before anything is stored
  // and stored last (the steps between cover part of them again with the
  // same values), so no scalar steps are needed at either end.
  const __m256 held_first = _mm256_loadu_ps(block);
  const __m256 taken_first = _mm256_loadu_ps(from);
  const __m256 held_last = _mm256_loadu_ps(block + n - 8);
  const __m256 taken_last = _mm256_loadu_ps(from + n - 8);
  size_t i = ((32 - (reinterpret_cast<uintptr_t>(to) & 31)) & 31) / sizeof(float);
  // Four groups of each run are loaded before any is stored.
  for (; i + 32 < n; i += 32) {
    const __m256 b0 = _mm256_loadu_ps(block + i);
    const __m256 b1 = _mm256_loadu_ps(block + i + 8);
    const __m256 b2 = _mm256_loadu_ps(block + i + 16);
    const __m256 b3 = _mm256_loadu_ps(block + i + 24);
    const __m256 f0 = _mm256_loadu_ps(from + i);
    const __m256 f1 = _mm256_loadu_ps(from + i + 8);
    const __m256 f2 = _mm256_loadu_ps(from + i + 16);
    const __m256 f3 = _mm256_loadu_ps(from + i + 24);
    _mm256_storeu_ps(to + i, b0);
    _mm256_storeu_ps(to + i + 8, b1);
    _mm256_storeu_ps(to + i + 16, b2);
    _mm256_storeu_ps(to + i + 24, b3);
    _mm256_storeu_ps(block + i, f0);
    _mm256_storeu_ps(block + i + 8, f1);
    _mm256_storeu_ps(block + i + 16, f2);
    _mm256_storeu_ps(block + i + 24, f3);
  }
  for (; i + 8 < n; i += 8) {
    const __m256 held = _mm256_loadu_ps(block + i);
    _mm256_storeu_ps(block + i, _mm256_loadu_ps(from + i));
    _mm256_storeu_ps(to + i, held);
  }
  _mm256_storeu_ps(to + n - 8, held_last);
  _mm256_storeu_ps(block + n - 8, taken_last);
  _mm256_storeu_ps(to, held_first);
  _mm256_storeu_ps(block, taken_first);
}

}  // namespace kivocore
#endif
