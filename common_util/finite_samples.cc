/*
 * Replaces samples that are NaN, infinite or beyond the magnitude limit with zero, either in place
 * or during a copy. The in-place path scans the whole block first and starts rewriting only after
 * the scan meets a bad sample. The copying path calls through a function pointer picked once from
 * the CPU's features; the vector form passes its leftover samples to the plain one.
 */
#include "common_util/finite_samples.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common_util/cpu_features.h"

namespace kivocore {

namespace {

// Whether every sample already passes, as one branch-light scan: in the
// common case nothing is written at all.
bool allPass(const float* x, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 limit = _mm_set1_ps(kMaxSampleMagnitude);
  // Clearing a float's top bit drops its sign, so one compare covers both ends of the range.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  for (; i + 16 <= n; i += 16) {
    // |x| <= limit is false for a NaN.
    const __m128 a = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), limit);
    const __m128 b = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude), limit);
    const __m128 c = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 8), magnitude), limit);
    const __m128 d = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 12), magnitude), limit);
    // A lane stays set only if all four of its samples passed: a bad x[i + 5] clears lane 1, and
    // the mask reads 0xD.
    if (_mm_movemask_ps(_mm_and_ps(_mm_and_ps(a, b), _mm_and_ps(c, d))) != 0xF) return false;
  }
#endif
  for (; i < n; ++i) {
    // Written as a negated <= because a plain > is false for a NaN and would let it through.
    if (!(std::fabs(x[i]) <= kMaxSampleMagnitude)) return false;
  }
  return true;
}

}  // namespace

bool makeSamplesFinite(span<float> samples) {
  if (allPass(samples.data(), samples.size())) return false;
  bool changed = false;
  for (float& x : samples) {
    if (std::fabs(x) <= kMaxSampleMagnitude) continue;
    x = finiteSample(x);
    changed = true;
  }
  return changed;
}

namespace {

using CopyFiniteForm = void (*)(const float* from, float* to, size_t n);

void copyFinitePlain(const float* from, float* to, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = finiteSample(from[i]);
}

#if defined(__x86_64__) || defined(__i386__)
// Eight samples a step: |x| <= limit as an ordered compare (false for a
// NaN) masks x itself, so every sample is finiteSample's, bit for bit.
__attribute__((target("avx"))) void copyFiniteAvx(const float* from, float* to, size_t n) {
  const __m256 limit = _mm256_set1_ps(kMaxSampleMagnitude);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(from + i);
    const __m256 keep = _mm256_cmp_ps(_mm256_and_ps(x, magnitude), limit, _CMP_LE_OQ);
    // A failing lane becomes +0.0, as in finiteSample. Each step loads before it stores, which
    // lets from and to be the same memory.
    _mm256_storeu_ps(to + i, _mm256_and_ps(x, keep));
  }
  // With n = 19, two vector steps cover 16 samples and this call does the last 3.
  copyFinitePlain(from + i, to + i, n - i);
}
#endif

CopyFiniteForm chosenCopyFinite() {
#if defined(__x86_64__) || defined(__i386__)
  static const CopyFiniteForm form = cpuFeatures().avx2 ? copyFiniteAvx : copyFinitePlain;
#else
  static const CopyFiniteForm form = copyFinitePlain;
#endif
  return form;
}

}  // namespace

void copyFiniteSamples(span<const float> from, span<float> to) {
  chosenCopyFinite()(from.data(), to.data(), std::min(from.size(), to.size()));
}

void copyFiniteSamples_Plain(span<const float> from, span<float> to) {
  copyFinitePlain(from.data(), to.data(), std::min(from.size(), to.size()));
}

#if defined(__x86_64__) || defined(__i386__)
void copyFiniteSamples_AVX(span<const float> from, span<float> to) {
  copyFiniteAvx(from.data(), to.data(), std::min(from.size(), to.size()));
}
#endif

}  // namespace kivocore
