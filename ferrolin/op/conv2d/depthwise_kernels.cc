/*
 * Filters each channel with its own kernel, in a plain loop for any shape and in row kernels that
 * handle several channels at once. The plain loop fixes the order of the arithmetic. The row
 * kernels take their loops from a shared template and get only the lane operations from here. On
 * x86 this is a 4-lane SSE type; elsewhere a one-lane scalar type stands behind both the SSE and
 * the AVX name.
 */
#include "ferrolin/op/conv2d/depthwise_kernels.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define FERROLIN_X86 1
#endif

#include "ferrolin/op/conv2d/depthwise_rows_body.h"

namespace ferrolin {

void forward_depthwise_conv2d_float(const float* bottom, float* top, const float* weights,
                                    const float* bias, std::int32_t out_h, std::int32_t out_w,
                                    std::int32_t in_h, std::int32_t in_w, std::int32_t c,
                                    std::int32_t pad_top, std::int32_t pad_left,
                                    std::int32_t kernel_h, std::int32_t kernel_w,
                                    std::int32_t stride_h, std::int32_t stride_w,
                                    std::int32_t dilation_h, std::int32_t dilation_w,
                                    std::int32_t relu) {
  for (std::int32_t oy = 0; oy < out_h; ++oy) {
    for (std::int32_t ox = 0; ox < out_w; ++ox) {
      float* out = top + (static_cast<std::int64_t>(oy) * out_w + ox) * c;
      // The output pixel doubles as the accumulator, so `top` must not overlap `bottom`.
      for (std::int32_t ch = 0; ch < c; ++ch) out[ch] = 0.0f;
      const std::int32_t iy0 = oy * stride_h - pad_top;
      const std::int32_t ix0 = ox * stride_w - pad_left;
      std::int32_t k = 0;
      for (std::int32_t ky = 0; ky < kernel_h; ++ky) {
        // `k` advances in the loop header, so a tap skipped by `continue` still uses up its weight
        // vector. For a 3x3 kernel with padding 1 at output (0, 0), taps 0 to 3 and 6 are skipped,
        // and the first one used is k = 4.
        for (std::int32_t kx = 0; kx < kernel_w; ++kx, ++k) {
          const std::int32_t iy = iy0 + ky * dilation_h;
          const std::int32_t ix = ix0 + kx * dilation_w;
          // Skipping a tap equals reading zero padding for finite weights, and keeps the pointer
          // below inside the image.
          if (iy < 0 || iy >= in_h || ix < 0 || ix >= in_w) continue;
          const float* in = bottom + (static_cast<std::int64_t>(iy) * in_w + ix) * c;
          const float* w = weights + static_cast<std::int64_t>(k) * c;
          for (std::int32_t ch = 0; ch < c; ++ch) {
            const float p = in[ch] * w[ch];
            out[ch] = out[ch] + p;
          }
        }
      }
      for (std::int32_t ch = 0; ch < c; ++ch) {
        // Bias comes last, after all taps. Float addition depends on its order, so moving it could
        // change the low bits that the row kernels have to reproduce.
        float v = out[ch] + bias[ch];
        if (relu != 0 && v < 0.0f) v = 0.0f;
        out[ch] = v;
      }
    }
  }
}

namespace {

// One lane, for machines without x86 vectors.
struct ScalarOps {
  [[maybe_unused]] static constexpr int kWidth = 1;
  using V = float;
  static V Load(const float* p) { return *p; }
  static void Store(float* p, V v) { *p = v; }
  static V Zero() { return 0.0f; }
  static V Add(V a, V b) { return a + b; }
  static V Mul(V a, V b) { return a * b; }
  // No sliding tiles: every shape takes the per-tap path.
  static constexpr int SlidingPixels(int) { return 0; }
  static constexpr int SlidingVectors(int) { return 1; }
  static V LoadOnce(const float* p) { return Load(p); }
  // The comparison is false for NaN, so NaN is returned as it is, just as in the general loop.
  static V ReluBelowZero(V a) { return a < 0.0f ? 0.0f : a; }
};

#if FERROLIN_X86
// Offers the same operations as the scalar type on four neighbouring channels, so the shared row
// template can use either.
struct SseOps {
  static constexpr int kWidth = 4;
  using V = __m128;
  // The unaligned form is needed because a channel offset can start at any float, not just at
  // 16-byte boundaries.
  static V Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
  static V Zero() { return _mm_setzero_ps(); }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  // No sliding tiles: every shape takes the per-tap path.
  static constexpr int SlidingPixels(int) { return 0; }
  static constexpr int SlidingVectors(int) { return 1; }
  static V LoadOnce(const float* p) { return Load(p); }
  // Zero where a < 0; NaN and -0 pass, as in the general loop.
  static V ReluBelowZero(V a) { return _mm_andnot_ps(_mm_cmplt_ps(a, _mm_setzero_ps()), a); }
};
#endif

}  // namespace

#if FERROLIN_X86
void depthwise_conv2d_rows_float_sse(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end) {
  depthwise_rows::Rows<SseOps>(shape, row_begin, row_end);
}
#else
// Without x86 vectors the name stays available and runs one channel at a time.
void depthwise_conv2d_rows_float_sse(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end) {
  depthwise_rows::Rows<ScalarOps>(shape, row_begin, row_end);
}

// Here this is the same scalar code as the SSE name, so the choice between the two does not affect
// the result.
void depthwise_conv2d_rows_float_avx(const DepthwiseShape& shape, std::int32_t row_begin,
                                     std::int32_t row_end) {
  depthwise_rows::Rows<ScalarOps>(shape, row_begin, row_end);
}
#endif

}  // namespace ferrolin
