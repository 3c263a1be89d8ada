/*
 * Provides the arithmetic of recurrent layers: a matrix product that adds to its output, and
 * element-wise vector steps and activations. GemmNT picks between a scalar loop and an AVX loop
 * that add the same products in different orders, so their results can differ in the last bits.
 * Because the products accumulate, c must hold valid values before the call. The vector functions
 * mostly overwrite their first argument, and none of them checks lengths.
 */
#include "ferrolin/op/recurrent_kernels.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROLIN_X86 1
#endif

#include "ferrolin/op/cpu_features.h"

namespace ferrolin {

// The dot product is completed in s before c is touched; adding each product directly to c would
// round differently.
void GemmNTPlain(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a,
                 const float* b, float* c) {
  for (std::uint32_t i = 0; i < m; ++i) {
    const float* ai = a + static_cast<std::uint64_t>(i) * k;
    for (std::uint32_t j = 0; j < n; ++j) {
      const float* bj = b + static_cast<std::uint64_t>(j) * k;
      float s = 0.0f;
      for (std::uint32_t q = 0; q < k; ++q) s = s + ai[q] * bj[q];
      float& out = c[static_cast<std::uint64_t>(i) * n + j];
      out = s + out;
    }
  }
}

#if defined(FERROLIN_X86)
__attribute__((target("avx"))) void AvxMatMulAccumulate(std::uint32_t m, std::uint32_t n,
                                                        std::uint32_t k, const float* a,
                                                        const float* b, float* c) {
  // For k = 28 this gives one block of 16, one half block of 8 and tail = 24, leaving elements
  // 24-27 to the scalar loop.
  const std::uint32_t blocks = k / 16;
  const std::uint32_t half = (k - 16 * blocks) / 8;
  const std::uint32_t tail = 16 * blocks + 8 * half;
  for (std::uint32_t i = 0; i < m; ++i) {
    const float* ai = a + static_cast<std::uint64_t>(i) * k;
    for (std::uint32_t j = 0; j < n; ++j) {
      const float* bj = b + static_cast<std::uint64_t>(j) * k;
      __m256 acc = _mm256_setzero_ps();
      // Counts down to 0 without wrapping the unsigned index, and does nothing when blocks is 0.
      // The order affects the result: blocks folded in early pass through more rounded additions
      // than later ones.
      for (std::uint32_t q = blocks; q-- > 0;) {
        const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(ai + 16 * q), _mm256_loadu_ps(bj + 16 * q));
        const __m256 p1 =
            _mm256_mul_ps(_mm256_loadu_ps(ai + 16 * q + 8), _mm256_loadu_ps(bj + 16 * q + 8));
        // The inner addition folds 16 products into 8 sums, and the outer one folds those together
        // with the 8 running sums. The total is kept, but the lanes no longer match element
        // positions.
        acc = _mm256_hadd_ps(acc, _mm256_hadd_ps(p0, p1));
      }
      if (half != 0) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(ai + 16 * blocks),
                                       _mm256_loadu_ps(bj + 16 * blocks));
        acc = _mm256_hadd_ps(acc, p);
      }
      // Horizontal addition stays within each 128-bit half, so two rounds leave each half's total
      // in its lowest lane, and the two halves are then added as scalars.
      acc = _mm256_hadd_ps(acc, acc);
      acc = _mm256_hadd_ps(acc, acc);
      const float r = _mm_cvtss_f32(_mm256_castps256_ps128(acc)) +
                      _mm_cvtss_f32(_mm256_extractf128_ps(acc, 1));
      float s = 0.0f + r;
      for (std::uint32_t q = tail; q < k; ++q) s = s + ai[q] * bj[q];
      c[static_cast<std::uint64_t>(i) * n + j] += s;
    }
  }
}
#else
// Only chosen where CpuHasAvxFma answers true, which it never does here.
void AvxMatMulAccumulate(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a,
                         const float* b, float* c) {
  GemmNTPlain(m, n, k, a, b, c);
}
#endif

void GemmNT(std::uint32_t m, std::uint32_t n, std::uint32_t k, const float* a, const float* b,
            float* c) {
  // Asked per call (the probe's answer is cached), so tests can switch the
  // AVX path off around a layer they have already built.
  (CpuHasAvxFma() ? &AvxMatMulAccumulate : &GemmNTPlain)(m, n, k, a, b, c);
}

void VecCopy(float* dst, const float* src, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) dst[i] = src[i];
}

void VecMul(float* dst, float* a, const float* b, std::uint32_t n) {
  float* out = dst != nullptr ? dst : a;
  for (std::uint32_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void VecAdd(float* a, const float* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) a[i] = a[i] + b[i];
}

void VecSub(float* a, const float* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) a[i] = a[i] - b[i];
}

void VecMulAdd(float* a, const float* b, const float* c, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) a[i] = a[i] + b[i] * c[i];
}

// Extreme inputs settle at the limits: when the exponential overflows to infinity the result is 0,
// and when it vanishes the result is 1.
float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// x = 0 gives 0.5, x = 2.5 gives 1, and x = -3 gives -0.1, which is raised to 0. NaN fails both
// tests and is returned.
float HardSigmoid(float x) {
  const float y = (2.0f * x + 5.0f) / 10.0f;
  if (y < 0.0f) return 0.0f;
  if (y > 1.0f) return 1.0f;
  return y;
}

void SigmoidInPlace(float* a, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) a[i] = Sigmoid(a[i]);
}

void HardSigmoidInPlace(float* a, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) a[i] = HardSigmoid(a[i]);
}

// Passing the same array twice works because each element is read before it is overwritten.
void TanhInPlace(float* a, std::uint32_t n) { TanhCopy(a, a, n); }

// Can differ from std::tanh in the last bits, and very small inputs lose precision when 1 is
// subtracted from a value close to 1.
void TanhCopy(float* dst, const float* src, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) dst[i] = 2.0f * Sigmoid(2.0f * src[i]) - 1.0f;
}

void ReluInPlace(float* a, std::uint32_t n) {
  // The comparison is written this way round so that NaN fails it and becomes 0; testing for a
  // negative value instead would let NaN through.
  for (std::uint32_t i = 0; i < n; ++i) a[i] = 0.0f < a[i] ? a[i] : 0.0f;
}

}  // namespace ferrolin
