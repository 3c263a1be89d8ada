// Built with AVX-512 code generation; see indirect_kernels_avx512.h. Only
// intrinsics and functions of internal linkage live here, so nothing built
// for AVX-512 is merged at link time into code that runs on other CPUs.
#include "ferrolin/op/conv2d/indirect_kernels_avx512.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace ferrolin {
namespace {

// vmaxps with zero second answers zero for NaN and for -0, as the AVX/FMA
// kernels' maximum does. (The masked form: the plain intrinsic's undefined
// pass-through operand draws a false warning from GCC 12.)
inline __m512 Relu(__m512 v) {
  const __m512 zero = _mm512_setzero_ps();
  return _mm512_mask_max_ps(zero, static_cast<__mmask16>(0xffff), v, zero);
}

// Six rows of one block of 16 V channels. A narrow block (nc below 16 V)
// reads its bias and writes its outputs under mask; its weights are padded
// with zeros by the packing, so they are read whole.
template <int V>
void Tile(std::int64_t mr, std::int64_t nc, std::int64_t kc, std::int64_t ks6,
          const float* const* entries, const float* w, float* out, const float* bias,
          std::int64_t row_stride, std::int32_t relu, std::int64_t input_offset) {
  constexpr int kNr = 16 * V;
  __mmask16 mask[V];
  for (int v = 0; v < V; ++v) {
    const std::int64_t left = nc - 16 * v;
    mask[v] = left >= 16  ? static_cast<__mmask16>(0xffff)
              : left <= 0 ? static_cast<__mmask16>(0)
                          : static_cast<__mmask16>((1u << left) - 1u);
  }
  __m512 acc[6][V];
  for (int v = 0; v < V; ++v) {
    const __m512 b = _mm512_maskz_loadu_ps(mask[v], bias + 16 * v);
    for (int r = 0; r < 6; ++r) acc[r][v] = b;
  }
  const float* wp = w;
  for (std::int64_t t = 0; t < ks6; t += 6) {
    const float* in[6];
    for (int r = 0; r < 6; ++r) in[r] = entries[t + r] + input_offset;
    for (std::int64_t c = 0; c < kc; ++c) {
      __m512 wv[V];
      for (int v = 0; v < V; ++v) wv[v] = _mm512_loadu_ps(wp + 16 * v);
      for (int r = 0; r < 6; ++r) {
        const __m512 x = _mm512_set1_ps(in[r][c]);
        for (int v = 0; v < V; ++v) acc[r][v] = _mm512_fmadd_ps(x, wv[v], acc[r][v]);
      }
      wp += kNr;
    }
  }
  for (std::int64_t r = 0; r < mr; ++r) {
    float* o = out + r * row_stride;
    for (int v = 0; v < V; ++v) {
      const __m512 x = relu != 0 ? Relu(acc[r][v]) : acc[r][v];
      _mm512_mask_storeu_ps(o + 16 * v, mask[v], x);
    }
  }
}

}  // namespace

void indirect_gemm_6x16_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Tile<1>(mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

void indirect_gemm_6x32_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Tile<2>(mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

void indirect_gemm_6x64_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Tile<4>(mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

}  // namespace ferrolin

#else  // !__AVX512F__

#include <cmath>

namespace ferrolin {
namespace {

// Only reached where CpuHasAvx512() never holds (the file is built for
// AVX-512 on every x86 target): the same bits one output at a time.
void Scalar(std::int64_t nr, std::int64_t mr, std::int64_t nc, std::int64_t kc, std::int64_t ks6,
            const float* const* entries, const float* w, float* out, const float* bias,
            std::int64_t row_stride, std::int32_t relu, std::int64_t input_offset) {
  for (std::int64_t r = 0; r < mr; ++r) {
    for (std::int64_t j = 0; j < nc; ++j) {
      float s = bias[j];
      const float* wp = w + j;
      for (std::int64_t t = 0; t < ks6; t += 6) {
        const float* in = entries[t + r] + input_offset;
        for (std::int64_t c = 0; c < kc; ++c) {
          s = std::fmaf(in[c], *wp, s);
          wp += nr;
        }
      }
      out[r * row_stride + j] = relu != 0 ? (s > 0.0f ? s : 0.0f) : s;
    }
  }
}

}  // namespace

void indirect_gemm_6x16_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Scalar(16, mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

void indirect_gemm_6x32_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Scalar(32, mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

void indirect_gemm_6x64_float_avx512(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                     std::int64_t ks6, const float* const* entries, const float* w,
                                     float* out, const float* bias, std::int64_t row_stride,
                                     std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  Scalar(64, mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

}  // namespace ferrolin

#endif  // __AVX512F__
