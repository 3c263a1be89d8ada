// The AVX+FMA form of the 3x3 depthwise kernel. The whole file is built
// for AVX and FMA; it is only called when CpuHasAvxFma() holds.
#include <cmath>
#include <cstdint>

#include "ferrolin/op/conv2d/depthwise_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
// clang takes the target as an attribute over the region, GCC as a pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,fma"))), apply_to = function)
#else
#pragma GCC target("avx,fma")
#endif
#include <immintrin.h>

#include "ferrolin/op/conv2d/depthwise_3x3_body.h"

namespace ferrolin {
namespace {

struct AvxOps {
  static constexpr int kWidth = 8;
  using V = __m256;
  static V Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V Set1(float v) { return _mm256_set1_ps(v); }
  static V Zero() { return _mm256_setzero_ps(); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V Relu(V a) { return _mm256_max_ps(a, _mm256_setzero_ps()); }
};

}  // namespace

void depthwise_conv2d_3x3_float_avx(const float* bottom, float* top, const float* weights,
                                    const float* bias, std::int32_t out_h, std::int32_t out_w,
                                    std::int32_t in_h, std::int32_t in_w, std::int32_t c,
                                    std::int32_t stride_h, std::int32_t stride_w,
                                    std::int32_t rescale, float offset, float factor,
                                    std::int32_t relu) {
  Depthwise3x3<AvxOps, true>(bottom, top, weights, bias, out_h, out_w, in_h, in_w, c, stride_h,
                             stride_w, rescale, offset, factor, relu);
}

}  // namespace ferrolin
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
