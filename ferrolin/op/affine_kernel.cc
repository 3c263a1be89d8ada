/*
 * Blends two float arrays under four scales, in a plain loop and in four- and eight-lane x86
 * loops. AffineBlockKernel tests the processor once and hands out one of the two block forms;
 * lengths that are not a multiple of 16 need the plain loop. All forms do the same operations in
 * the same order, since regrouping the scales could round differently.
 */
#include "ferrolin/op/affine_kernel.h"

#include <cassert>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROLIN_X86 1
#endif

#include "ferrolin/op/cpu_features.h"

namespace ferrolin {

using kivocore::span;

void AffineKernel_Scalar(span<const float> a, span<const float> b, span<float> y, bool relu,
                         float s1, float s2, float s3, float s4) {
  assert(a.size() >= y.size() && b.size() >= y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    const float t = a[i] * s1;
    float u = b[i] * s2;
    if (s4 != 1.0f) u = u * s4;
    // With a = 2, b = 3, s1 = 0.5, s2 = 2, s4 = 0.5 and s3 = 4, t is 1, u goes from 6 to 3 and r
    // is 16.
    float r = (t + u) * s3;
    // As the vector maximum with +0 does: only a value above 0 survives.
    if (relu && !(r > 0.0f)) r = 0.0f;
    y[i] = r;
  }
}

#if defined(FERROLIN_X86)
void AffineKernel_SSE2(span<const float> a, span<const float> b, span<float> y, bool relu,
                       float s1, float s2, float s3, float s4) {
  // No tail loop follows: with 18 elements the last step would touch 16 to 19. The assert catches
  // this only in builds without NDEBUG.
  assert(y.size() % 16 == 0 && a.size() >= y.size() && b.size() >= y.size());
  const __m128 v1 = _mm_set1_ps(s1), v2 = _mm_set1_ps(s2), v3 = _mm_set1_ps(s3);
  const __m128 v4 = _mm_set1_ps(s4), zero = _mm_setzero_ps();
  const bool scale_b = s4 != 1.0f;
  for (size_t i = 0; i < y.size(); i += 4) {
    const __m128 t = _mm_mul_ps(_mm_loadu_ps(a.data() + i), v1);
    __m128 u = _mm_mul_ps(_mm_loadu_ps(b.data() + i), v2);
    if (scale_b) u = _mm_mul_ps(u, v4);
    __m128 r = _mm_mul_ps(_mm_add_ps(t, u), v3);
    // maxps answers its second operand when either is NaN.
    if (relu) r = _mm_max_ps(r, zero);
    _mm_storeu_ps(y.data() + i, r);
  }
}

__attribute__((target("avx"))) void AvxAffineKernel(span<const float> a, span<const float> b,
                                                    span<float> y, bool relu, float s1, float s2,
                                                    float s3, float s4) {
  assert(y.size() % 16 == 0 && a.size() >= y.size() && b.size() >= y.size());
  const __m256 v1 = _mm256_set1_ps(s1), v2 = _mm256_set1_ps(s2), v3 = _mm256_set1_ps(s3);
  const __m256 v4 = _mm256_set1_ps(s4), zero = _mm256_setzero_ps();
  const bool scale_b = s4 != 1.0f;
  for (size_t i = 0; i < y.size(); i += 8) {
    const __m256 t = _mm256_mul_ps(_mm256_loadu_ps(a.data() + i), v1);
    __m256 u = _mm256_mul_ps(_mm256_loadu_ps(b.data() + i), v2);
    if (scale_b) u = _mm256_mul_ps(u, v4);
    __m256 r = _mm256_mul_ps(_mm256_add_ps(t, u), v3);
    // zero stays the second operand, so a NaN lane becomes +0.
    if (relu) r = _mm256_max_ps(r, zero);
    _mm256_storeu_ps(y.data() + i, r);
  }
}
#else
// Without x86 vectors both names give the scalar kernel, which rounds as they do.
void AffineKernel_SSE2(span<const float> a, span<const float> b, span<float> y, bool relu,
                       float s1, float s2, float s3, float s4) {
  AffineKernel_Scalar(a, b, y, relu, s1, s2, s3, s4);
}

void AvxAffineKernel(span<const float> a, span<const float> b, span<float> y, bool relu,
                     float s1, float s2, float s3, float s4) {
  AffineKernel_Scalar(a, b, y, relu, s1, s2, s3, s4);
}
#endif

AffineKernelFn AffineBlockKernel() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const AffineKernelFn kernel = CpuHasAvxFma() ? &AvxAffineKernel : &AffineKernel_SSE2;
  return kernel;
}

}  // namespace ferrolin
