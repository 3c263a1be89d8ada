/*
 * Computes softmax over consecutive groups of three values. Each group is shifted so that its
 * largest value is 0, the whole array is exponentiated in place, and each group is divided by its
 * sum. The scalar and AVX entry points share this path and differ only in the eight-value
 * exponential they pass in, whose scalar form follows the vector form step by step. Keep the
 * constants and the order of operations in the two exponentials in step, or their results drift
 * apart.
 */
#include "ferrolin/op/softmax_kernel.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROLIN_X86 1
#endif

namespace ferrolin {

using kivocore::span;

namespace {

// The bounds keep the power of two between -127 and 127, so its biased exponent stays within 0 to
// 254 and never reaches the pattern for infinity.
constexpr float kExpHi = 88.3762626647949f;
constexpr float kExpLo = -88.3762626647949f;
constexpr float kLog2e = 1.44269504088896341f;
// kC1 and kC2 add up to ln 2. kC1 has few significant bits, so fx * kC1 is exact and kC2 supplies
// the small correction.
constexpr float kC1 = 0.693359375f;
constexpr float kC2 = -2.12194440e-4f;
constexpr float kP0 = 1.9875691500e-4f;
constexpr float kP1 = 1.3981999507e-3f;
constexpr float kP2 = 8.3334519073e-3f;
constexpr float kP3 = 4.1665795894e-2f;
constexpr float kP4 = 1.6666665459e-1f;
constexpr float kP5 = 5.0000001201e-1f;

// Writes e^x as 2^n * e^r with r near zero and approximates e^r by a polynomial. For x = 1, n = 1
// and r is about 0.307, so the result is about 1.359 * 2 = 2.718.
float ExpLane(float x) {
  // As the vector minimum and maximum do: NaN takes the upper bound.
  x = x < kExpHi ? x : kExpHi;
  x = x > kExpLo ? x : kExpLo;
  const float fx = std::floor(std::fma(x, kLog2e, 0.5f));
  x = x - fx * kC1;
  x = x - fx * kC2;
  const float z = x * x;
  float y = kP0;
  y = std::fma(y, x, kP1);
  y = std::fma(y, x, kP2);
  y = std::fma(y, x, kP3);
  y = std::fma(y, x, kP4);
  y = std::fma(y, x, kP5);
  y = std::fma(y, z, x);
  y = y + 1.0f;
  const std::int32_t n = static_cast<std::int32_t>(fx);
  // Places n + 127 in the exponent field. At the lower bound n is -127, the field is 0, and the
  // result is exactly 0 rather than a subnormal.
  const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;
  float pow2n;
  std::memcpy(&pow2n, &bits, 4);
  return y * pow2n;
}

using Exp8Fn = void (*)(span<const float>, span<float>);

// Subtracts each triple's maximum into out, so no exponential overflows.
void ShiftTriples(span<const float> in, span<float> out) {
  const size_t triples = in.size() / 3;
  for (size_t t = 0; t < triples; ++t) {
    // All three values are read before any is written, so in and out may be the same array.
    const float a = in[3 * t], b = in[3 * t + 1], c = in[3 * t + 2];
    float m = a;
    if (m < b) m = b;
    if (m < c) m = c;
    out[3 * t] = a - m;
    out[3 * t + 1] = b - m;
    out[3 * t + 2] = c - m;
  }
  // Values after the last whole triple are copied without a shift.
  for (size_t i = triples * 3; i < in.size(); ++i) out[i] = in[i];
}

void Softmax3With(Exp8Fn exp8, span<const float> in, span<float> out) {
  assert(out.size() >= in.size());
  const size_t n = in.size();
  ShiftTriples(in, out);
  size_t i = 0;
  // Two groups of eight per step; up to 15 remaining values go through std::exp. With n = 30,
  // indices 0-15 use exp8 and 16-29 do not, so the triple at 15-17 mixes both.
  for (; i + 16 <= n; i += 16) {
    exp8(out.subspan(i, 8), out.subspan(i, 8));
    exp8(out.subspan(i + 8, 8), out.subspan(i + 8, 8));
  }
  for (; i < n; ++i) out[i] = std::exp(out[i]);
  for (size_t t = 0; t < n / 3; ++t) {
    // For finite input the largest entry contributes 1, so the sum cannot be zero. The triple (1,
    // 2, 3) becomes about (0.090, 0.245, 0.665).
    const float s = (out[3 * t] + out[3 * t + 1]) + out[3 * t + 2];
    out[3 * t] = out[3 * t] / s;
    out[3 * t + 1] = out[3 * t + 1] / s;
    out[3 * t + 2] = out[3 * t + 2] / s;
  }
}

}  // namespace

void ExpKernel_Scalar(span<const float> x, span<float> y) {
  assert(x.size() >= 8 && y.size() >= 8);
  // The local buffer lets y overlap x, as the in-place calls from the softmax need.
  float lanes[8];
  for (int i = 0; i < 8; ++i) lanes[i] = ExpLane(x[i]);
  for (int i = 0; i < 8; ++i) y[i] = lanes[i];
}

#if defined(FERROLIN_X86)
__attribute__((target("avx,fma"))) void AvxExpKernel(span<const float> x, span<float> y) {
  assert(x.size() >= 8 && y.size() >= 8);
  __m256 v = _mm256_loadu_ps(x.data());
  // The bound must be the second operand, because this instruction returns the second one when
  // either is NaN; swapped, NaN would pass through.
  v = _mm256_min_ps(v, _mm256_set1_ps(kExpHi));
  v = _mm256_max_ps(v, _mm256_set1_ps(kExpLo));
  __m256 fx = _mm256_fmadd_ps(v, _mm256_set1_ps(kLog2e), _mm256_set1_ps(0.5f));
  fx = _mm256_floor_ps(fx);
  v = _mm256_sub_ps(v, _mm256_mul_ps(fx, _mm256_set1_ps(kC1)));
  v = _mm256_sub_ps(v, _mm256_mul_ps(fx, _mm256_set1_ps(kC2)));
  const __m256 z = _mm256_mul_ps(v, v);
  __m256 p = _mm256_set1_ps(kP0);
  p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kP1));
  p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kP2));
  p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kP3));
  p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kP4));
  p = _mm256_fmadd_ps(p, v, _mm256_set1_ps(kP5));
  p = _mm256_fmadd_ps(p, z, v);
  p = _mm256_add_ps(p, _mm256_set1_ps(1.0f));
  // 2^n from n + 127 in the exponent bits, on the two 128-bit halves (AVX
  // without AVX2 has no 256-bit integer add or shift).
  const __m256i n = _mm256_cvttps_epi32(fx);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(n), bias), 23);
  const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(n, 1), bias), 23);
  const __m256 pow2n = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
  _mm256_storeu_ps(y.data(), _mm256_mul_ps(p, pow2n));
}
#else
// Without x86 vectors the AVX name gives the scalar kernel, which rounds as it does.
void AvxExpKernel(span<const float> x, span<float> y) { ExpKernel_Scalar(x, y); }
#endif

void Softmax3Kernel_Scalar(span<const float> in, span<float> out) {
  Softmax3With(&ExpKernel_Scalar, in, out);
}

// Does not probe the processor: on x86 the caller must already know that AVX and FMA are present.
void AvxSoftmax3Kernel(span<const float> in, span<float> out) {
  Softmax3With(&AvxExpKernel, in, out);
}

}  // namespace ferrolin
