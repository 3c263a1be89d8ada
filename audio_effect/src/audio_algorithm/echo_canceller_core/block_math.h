// Reductions over a block that the canceller takes many times per block:
// sums, sums of squares, dot products, largest magnitudes. Four lanes in two
// accumulators where SSE2 is built, plain loops elsewhere. The sums round
// differently from a left-to-right sum (they add in another order); the
// largest magnitude and its first index are exact.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common_util/span.h"

namespace webrtcimported {
namespace block_math {

#if defined(__SSE2__)
inline float HorizontalSum(__m128 v) {
  const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

inline float HorizontalMax(__m128 v) {
  const __m128 pairs = _mm_max_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_max_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

inline __m128 Abs(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
#endif

// sum a[k] b[k].
inline float Dot(kivocore::span<const float> a, kivocore::span<const float> b) {
  const float* ap = a.data();
  const float* bp = b.data();
  const size_t n = std::min(a.size(), b.size());
  size_t done = 0;
  float sum = 0.f;
#if defined(__SSE2__)
  done = n & ~static_cast<size_t>(7);
  __m128 s0 = _mm_setzero_ps(), s1 = s0;
  for (size_t k = 0; k < done; k += 8) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(ap + k), _mm_loadu_ps(bp + k)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(ap + k + 4), _mm_loadu_ps(bp + k + 4)));
  }
  sum = HorizontalSum(_mm_add_ps(s0, s1));
#endif
  for (size_t k = done; k < n; ++k) sum += ap[k] * bp[k];
  return sum;
}

inline float SumOfSquares(kivocore::span<const float> v) { return Dot(v, v); }

// sum v[k].
inline float Sum(kivocore::span<const float> v) {
  const float* p = v.data();
  const size_t n = v.size();
  size_t done = 0;
  float sum = 0.f;
#if defined(__SSE2__)
  done = n & ~static_cast<size_t>(7);
  __m128 s0 = _mm_setzero_ps(), s1 = s0;
  for (size_t k = 0; k < done; k += 8) {
    s0 = _mm_add_ps(s0, _mm_loadu_ps(p + k));
    s1 = _mm_add_ps(s1, _mm_loadu_ps(p + k + 4));
  }
  sum = HorizontalSum(_mm_add_ps(s0, s1));
#endif
  for (size_t k = done; k < n; ++k) sum += p[k];
  return sum;
}

// sum |v[k]|.
inline float SumOfMagnitudes(kivocore::span<const float> v) {
  const float* p = v.data();
  const size_t n = v.size();
  size_t done = 0;
  float sum = 0.f;
#if defined(__SSE2__)
  done = n & ~static_cast<size_t>(7);
  __m128 s0 = _mm_setzero_ps(), s1 = s0;
  for (size_t k = 0; k < done; k += 8) {
    s0 = _mm_add_ps(s0, Abs(_mm_loadu_ps(p + k)));
    s1 = _mm_add_ps(s1, Abs(_mm_loadu_ps(p + k + 4)));
  }
  sum = HorizontalSum(_mm_add_ps(s0, s1));
#endif
  for (size_t k = done; k < n; ++k) sum += std::fabs(p[k]);
  return sum;
}

// max |v[k]|, 0 for an empty view.
inline float MaxAbs(kivocore::span<const float> v) {
  const float* p = v.data();
  const size_t n = v.size();
  size_t done = 0;
  float largest = 0.f;
#if defined(__SSE2__)
  done = n & ~static_cast<size_t>(7);
  __m128 m0 = _mm_setzero_ps(), m1 = m0;
  for (size_t k = 0; k < done; k += 8) {
    m0 = _mm_max_ps(m0, Abs(_mm_loadu_ps(p + k)));
    m1 = _mm_max_ps(m1, Abs(_mm_loadu_ps(p + k + 4)));
  }
  largest = HorizontalMax(_mm_max_ps(m0, m1));
#endif
  for (size_t k = done; k < n; ++k) largest = std::max(largest, std::fabs(p[k]));
  return largest;
}

// The first k with |v[k]| == magnitude, or v.size() if there is none.
inline size_t FirstWithMagnitude(kivocore::span<const float> v, float magnitude) {
  const float* p = v.data();
  const size_t n = v.size();
  size_t done = 0;
#if defined(__SSE2__)
  done = n & ~static_cast<size_t>(3);
  const __m128 target = _mm_set1_ps(magnitude);
  for (size_t k = 0; k < done; k += 4) {
    const int hits = _mm_movemask_ps(_mm_cmpeq_ps(Abs(_mm_loadu_ps(p + k)), target));
    if (hits != 0) return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (size_t k = done; k < n; ++k) {
    if (std::fabs(p[k]) == magnitude) return k;
  }
  return n;
}

}  // namespace block_math
}  // namespace webrtcimported
