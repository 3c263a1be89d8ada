/*
 * Copies and exchanges runs of floats through a form picked for the CPU on first use. copySamples
 * and exchangeSamples call through a function pointer kept in a static, so the CPU is tested once
 * and callers may hold on to the pointer. On x86 the choice is between AVX and SSE2 code,
 * elsewhere the plain loops or memmove serve. The forms differ in how they group loads and stores,
 * and that grouping is what keeps a target below its source correct.
 */
#include "common_util/sample_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "common_util/cpu_features.h"
#include "common_util/sample_exchange_avx.h"
#endif

namespace kivocore {
namespace {

// The test is for AVX2 although the chosen form is built for AVX only; a CPU with AVX2 also has
// AVX.
CopySamplesForm Choose() {
#if defined(__x86_64__) || defined(__i386__)
  return cpuFeatures().avx2 ? copySamples_AVX : copySamples_SSE2;
#else
  return copySamples_Plain;
#endif
}

ExchangeSamplesForm ChooseExchange() {
#if defined(__x86_64__) || defined(__i386__)
  return cpuFeatures().avx2 ? exchangeSamples_AVX : exchangeSamples_SSE2;
#else
  return exchangeSamples_Plain;
#endif
}

}  // namespace

// Initialization of a function-local static is thread-safe, so concurrent first calls still run
// Choose once.
CopySamplesForm chosenCopySamples() {
  static const CopySamplesForm form = Choose();
  return form;
}

void copySamples(span<const float> from, span<float> to) { chosenCopySamples()(from, to); }

ExchangeSamplesForm chosenExchangeSamples() {
  static const ExchangeSamplesForm form = ChooseExchange();
  return form;
}

void exchangeSamples(span<float> block, span<const float> from, span<float> to) {
  chosenExchangeSamples()(block, from, to);
}

void exchangeSamples_Plain(span<float> block, span<const float> from, span<float> to) {
  float* b = block.data();
  const float* f = from.data();
  float* t = to.data();
  for (size_t i = 0; i < block.size(); ++i) {
    // The old value must be saved before the next line replaces it. When to overlaps from it must
    // start strictly below: with to = from - 1, t[i] is f[i - 1], which the previous step has
    // already read.
    t[i] = b[i];
    b[i] = f[i];
  }
}

void copySamples_Plain(span<const float> from, span<float> to) {
  // An empty span may hold a null pointer, which memmove must not be given even for zero bytes.
  if (!from.empty()) std::memmove(to.data(), from.data(), from.size() * sizeof(float));
}

#if defined(__x86_64__) || defined(__i386__)
// Each group is loaded whole before it is stored, so a target at or below
// the source never overwrites samples still to be read.
__attribute__((target("sse2"))) void copySamples_SSE2(span<const float> from, span<float> to) {
  const size_t n = from.size();
  const float* source = from.data();
  float* target = to.data();
  size_t i = 0;
  // For n = 23 this loop copies 16 samples, the next one 4, and the last 3 go singly.
  for (; i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(source + i);
    const __m128 b = _mm_loadu_ps(source + i + 4);
    const __m128 c = _mm_loadu_ps(source + i + 8);
    const __m128 d = _mm_loadu_ps(source + i + 12);
    _mm_storeu_ps(target + i, a);
    _mm_storeu_ps(target + i + 4, b);
    _mm_storeu_ps(target + i + 8, c);
    _mm_storeu_ps(target + i + 12, d);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(target + i, _mm_loadu_ps(source + i));
  for (; i < n; ++i) target[i] = source[i];
}

__attribute__((target("avx"))) void copySamples_AVX(span<const float> from, span<float> to) {
  const size_t n = from.size();
  const float* source = from.data();
  float* target = to.data();
  size_t i = 0;
  // Apart runs of some length start with one unaligned group, then store
  // whole aligned groups (a group across two cache lines costs two stores).
  if (n >= 16 && (target + n <= source || source + n <= target)) {
    _mm256_storeu_ps(target, _mm256_loadu_ps(source));
    // Moves i to the first 32-byte boundary past target. If target lies 20 bytes past one, i = (32
    // - 20) / 4 = 3, and samples 3 to 7 are copied twice; if it is aligned already, i = 8. As i is
    // at most 8, the first group leaves no gap. Rereading samples is why the runs must be apart:
    // with overlap, that first store could already have changed them.
    i = (32 - (reinterpret_cast<uintptr_t>(target) & 31)) / sizeof(float);
    for (; i + 32 <= n; i += 32) {
      const __m256 a = _mm256_loadu_ps(source + i);
      const __m256 b = _mm256_loadu_ps(source + i + 8);
      const __m256 c = _mm256_loadu_ps(source + i + 16);
      const __m256 d = _mm256_loadu_ps(source + i + 24);
      // The aligned store faults on an address that is not a multiple of 32, so i may advance only
      // by whole groups of 8.
      _mm256_store_ps(target + i, a);
      _mm256_store_ps(target + i + 8, b);
      _mm256_store_ps(target + i + 16, c);
      _mm256_store_ps(target + i + 24, d);
    }
    // With n = 45 and i starting at 3, the loop above reaches 35, this one 43, and the final group
    // covers 37 to 44.
    for (; i + 8 <= n; i += 8) _mm256_store_ps(target + i, _mm256_loadu_ps(source + i));
    // The last group ends at the run's end, overlapping samples already
    // copied.
    if (i < n) _mm256_storeu_ps(target + n - 8, _mm256_loadu_ps(source + n - 8));
    return;
  }
  // Only overlapping runs of 32 samples or more enter this loop; shorter ones go to the steps
  // below. The tail narrows to 4 and then 1 instead of repeating a last group, since that would
  // reread source samples an earlier store may have replaced.
  for (; i + 32 <= n; i += 32) {
    const __m256 a = _mm256_loadu_ps(source + i);
    const __m256 b = _mm256_loadu_ps(source + i + 8);
    const __m256 c = _mm256_loadu_ps(source + i + 16);
    const __m256 d = _mm256_loadu_ps(source + i + 24);
    _mm256_storeu_ps(target + i, a);
    _mm256_storeu_ps(target + i + 8, b);
    _mm256_storeu_ps(target + i + 16, c);
    _mm256_storeu_ps(target + i + 24, d);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(target + i, _mm256_loadu_ps(source + i));
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(target + i, _mm_loadu_ps(source + i));
  for (; i < n; ++i) target[i] = source[i];
}

__attribute__((target("sse2"))) void exchangeSamples_SSE2(span<float> block, span<const float> from,
                                                          span<float> to) {
  const size_t n = block.size();
  float* b = block.data();
  const float* f = from.data();
  float* t = to.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Both runs are loaded in full before either is stored: block would otherwise lose its old
    // values, and a store to a lower, overlapping to could reach samples of from not yet read.
    const __m128 b0 = _mm_loadu_ps(b + i);
    const __m128 b1 = _mm_loadu_ps(b + i + 4);
    const __m128 f0 = _mm_loadu_ps(f + i);
    const __m128 f1 = _mm_loadu_ps(f + i + 4);
    _mm_storeu_ps(t + i, b0);
    _mm_storeu_ps(t + i + 4, b1);
    _mm_storeu_ps(b + i, f0);
    _mm_storeu_ps(b + i + 4, f1);
  }
  // Hands over the last 0 to 7 samples. All three spans advance by the same i, so their relative
  // positions, and with them the overlap rule, stay the same.
  exchangeSamples_Plain(block.subspan(i), from.subspan(i), to.subspan(i));
}

__attribute__((target("avx"))) void exchangeSamples_AVX(span<float> block, span<const float> from,
                                                        span<float> to) {
  // The length comes from block alone; the sizes of from and to are not checked.
  exchangeRunAvx(block.data(), from.data(), to.data(), block.size());
}
#endif

}  // namespace kivocore
