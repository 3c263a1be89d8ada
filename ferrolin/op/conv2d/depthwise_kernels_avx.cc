// The AVX form of the depthwise row kernel. The whole file is built for AVX
// without FMA, so no multiply and add can be fused; it is only called when
// CpuHasAvxFma() holds.
#include <cstdint>

#include "ferrolin/op/conv2d/depthwise_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
// clang takes the target as an attribute over the region, GCC as a pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif
#include <immintrin.h>

#include "ferrolin/op/conv2d/depthwise_rows_body.h"

namespace ferrolin {
namespace {

struct AvxOps {
  static constexpr int kWidth = 8;
  using V = __m256;
  static V Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V Zero() { return _mm256_setzero_ps(); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // Sliding tiles of 8 pixels: the accumulators beside the window row's
  // weights and the input, in 16 registers.
  static constexpr int SlidingPixels(int) { return 8; }
  static constexpr int SlidingVectors(int) { return 1; }
  static V LoadOnce(const float* p) { return Load(p); }
  // Zero where a < 0; NaN and -0 pass, as in the general loop.
  static V ReluBelowZero(V a) {
    return _mm256_andnot_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_LT_OQ), a);
  }
};

}  // namespace

void depthwise_conv2d_rows_float_avx(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end) {
  depthwise_rows::Rows<AvxOps>(shape, row_begin, row_end);
}

}  // namespace ferrolin
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
