#include "common_util/finite_samples.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivocore {

namespace {

// Whether every sample already passes, as one branch-light scan: in the
// common case nothing is written at all.
bool allPass(const float* x, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 limit = _mm_set1_ps(kMaxSampleMagnitude);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  for (; i + 16 <= n; i += 16) {
    // |x| <= limit is false for a NaN.
    const __m128 a = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), limit);
    const __m128 b = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude), limit);
    const __m128 c = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 8), magnitude), limit);
    const __m128 d = _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i + 12), magnitude), limit);
    if (_mm_movemask_ps(_mm_and_ps(_mm_and_ps(a, b), _mm_and_ps(c, d))) != 0xF) return false;
  }
#endif
  for (; i < n; ++i) {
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

void copyFiniteSamples(span<const float> from, span<float> to) {
  const size_t n = std::min(from.size(), to.size());
  for (size_t i = 0; i < n; ++i) to[i] = finiteSample(from[i]);
}

}  // namespace kivocore
