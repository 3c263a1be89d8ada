// The AVX-512 form of the depthwise row kernel, built with AVX-512 code
// generation (x86 only) and called only when CpuHasAvx512() holds. Its
// multiplies and adds stay separate (the layer builds with
// -ffp-contract=off), so it gives the general loop's bits as the AVX and
// SSE forms do.
#include <cstdint>

#include "ferrolin/op/conv2d/depthwise_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

#include "ferrolin/op/conv2d/depthwise_rows_body.h"

namespace ferrolin {
namespace {

struct Avx512Ops {
  static constexpr int kWidth = 16;
  using V = __m512;
  static V Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static V Zero() { return _mm512_setzero_ps(); }
  static V Add(V a, V b) { return _mm512_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
  // Sliding tiles: 8 pixels by 2 vectors for 3 taps, 16 by 1 for 5 (the
  // accumulators beside the window row's weights in 32 registers), each
  // input kept in a register for the taps it meets rather than loaded again
  // as a memory operand of each multiply.
  static constexpr int SlidingPixels(int kw) { return kw == 3 ? 8 : 16; }
  static constexpr int SlidingVectors(int kw) { return kw == 3 ? 2 : 1; }
  static V LoadOnce(const float* p) {
    V v = Load(p);
    asm("" : "+v"(v));
    return v;
  }
  // Zero where a < 0; NaN and -0 pass, as in the general loop.
  static V ReluBelowZero(V a) {
    return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_NLT_UQ), a);
  }
};

}  // namespace

void depthwise_conv2d_rows_float_avx512(const DepthwiseShape& shape, std::int32_t row_begin,
                                        std::int32_t row_end) {
  depthwise_rows::Rows<Avx512Ops>(shape, row_begin, row_end);
}

}  // namespace ferrolin

#else  // !__AVX512F__

namespace ferrolin {

// Only reached where CpuHasAvx512() never holds: the AVX form's bits.
void depthwise_conv2d_rows_float_avx512(const DepthwiseShape& shape, std::int32_t row_begin,
                                        std::int32_t row_end) {
  depthwise_conv2d_rows_float_avx(shape, row_begin, row_end);
}

}  // namespace ferrolin

#endif  // __AVX512F__
