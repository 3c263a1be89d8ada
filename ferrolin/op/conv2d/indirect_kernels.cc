/*
 * Computes convolution tiles through a table of input pointers, so the kernels never see strides,
 * padding or dilation. The table comes from init_indirection_buffer and must be built with a tile
 * of 6, because the kernels step through it six entries at a time. The packed weights must use an
 * nr equal to the kernel's block width, 8 or 4. A kernel then walks table and weights in lockstep,
 * taps outside and input channels inside, holding no state between calls.
 */
#include "ferrolin/op/conv2d/indirect_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROLIN_X86 1
// Set per function, so the rest of the file needs no AVX build flags. Every function that uses the
// intrinsics must carry it, including the small Lanes members, or the compiler refuses to inline
// them.
#define AVX_FMA __attribute__((target("avx,fma")))
#endif

namespace ferrolin {

void indirect_gemm_6x8_float_reference(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                       std::int64_t ks6, const float* const* entries,
                                       const float* w, float* out, const float* bias,
                                       std::int64_t row_stride, std::int64_t,
                                       std::int32_t relu, std::int64_t input_offset) {
  for (std::int64_t r = 0; r < mr; ++r) {
    for (std::int64_t j = 0; j < nc; ++j) {
      float s = bias[j];
      const float* wp = w + j;
      for (std::int64_t t = 0; t < ks6; t += 6) {
        // The offset is added to padding entries as well, so the zero buffer must be readable, and
        // zero, for kc floats from input_offset on.
        const float* in = entries[t + r] + input_offset;
        for (std::int64_t c = 0; c < kc; ++c) {
          // One rounding per step, as in the vector FMA; a separate multiply and add could change
          // the last bits.
          s = std::fmaf(in[c], *wp, s);
          wp += 8;
        }
      }
      // Written as s > 0 so that NaN and -0 both become +0, which is what the vector maximum
      // gives.
      out[r * row_stride + j] = relu != 0 ? (s > 0.0f ? s : 0.0f) : s;
    }
  }
}

#if FERROLIN_X86

namespace {

template <int NR>
struct Lanes;

template <>
struct Lanes<8> {
  using V = __m256;
  AVX_FMA static V Load(const float* p) { return _mm256_loadu_ps(p); }
  AVX_FMA static V Set1(float v) { return _mm256_set1_ps(v); }
  AVX_FMA static V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  // Operand order matters: maxps returns its second operand when either is NaN or both are zero,
  // so zero must come second.
  AVX_FMA static V Relu(V a) { return _mm256_max_ps(a, _mm256_setzero_ps()); }
  AVX_FMA static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
};

template <>
struct Lanes<4> {
  using V = __m128;
  AVX_FMA static V Load(const float* p) { return _mm_loadu_ps(p); }
  AVX_FMA static V Set1(float v) { return _mm_set1_ps(v); }
  AVX_FMA static V Fma(V a, V b, V c) { return _mm_fmadd_ps(a, b, c); }
  AVX_FMA static V Relu(V a) { return _mm_max_ps(a, _mm_setzero_ps()); }
  AVX_FMA static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
};

// Six rows of one block of NR channels; narrow blocks go through a
// padded copy of the bias and a buffered store, so nothing past nc is read
// or written.
template <int NR>
AVX_FMA void IndirectTile(std::int64_t mr, std::int64_t nc, std::int64_t kc, std::int64_t ks6,
                          const float* const* entries, const float* w, float* out,
                          const float* bias, std::int64_t row_stride, std::int32_t relu,
                          std::int64_t input_offset) {
  using L = Lanes<NR>;
  // A vector load reads NR floats but bias holds only nc, which must not exceed NR. With NR 8 and
  // nc 3, lanes 3 to 7 start at zero and are dropped at the store.
  float padded[NR] = {};
  for (std::int64_t j = 0; j < nc; ++j) padded[j] = bias[j];
  typename L::V acc[6];
  for (auto& a : acc) a = L::Load(padded);
  const float* wp = w;
  for (std::int64_t t = 0; t < ks6; t += 6) {
    const float* in[6];
    // All six pointers are read even when mr is below 6, so the entries of unused rows must still
    // be valid; the table repeats the last pixel there.
    for (int r = 0; r < 6; ++r) in[r] = entries[t + r] + input_offset;
    std::int64_t c = 0;
    for (; c + 2 <= kc; c += 2) {
      const typename L::V w0 = L::Load(wp);
      const typename L::V w1 = L::Load(wp + NR);
      for (int r = 0; r < 6; ++r) {
        // Channel c must be added before c + 1 to keep the scalar form's rounding order; the
        // pairing only unrolls the loop.
        acc[r] = L::Fma(L::Set1(in[r][c]), w0, acc[r]);
        acc[r] = L::Fma(L::Set1(in[r][c + 1]), w1, acc[r]);
      }
      wp += 2 * NR;
    }
    // An odd kc leaves one last channel, whose weights take NR floats, so wp ends each tap at the
    // next tap's weights.
    if (c < kc) {
      const typename L::V w0 = L::Load(wp);
      for (int r = 0; r < 6; ++r) acc[r] = L::Fma(L::Set1(in[r][c]), w0, acc[r]);
      wp += NR;
    }
  }
  for (std::int64_t r = 0; r < mr; ++r) {
    const typename L::V v = relu != 0 ? L::Relu(acc[r]) : acc[r];
    float* o = out + r * row_stride;
    if (nc == NR) {
      L::Store(o, v);
    } else {
      float buf[NR];
      L::Store(buf, v);
      for (std::int64_t j = 0; j < nc; ++j) o[j] = buf[j];
    }
  }
}

}  // namespace

void indirect_gemm_6x8_float_avx(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                 std::int64_t ks6, const float* const* entries, const float* w,
                                 float* out, const float* bias, std::int64_t row_stride,
                                 std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  IndirectTile<8>(mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

void indirect_gemm_6x4_float_fma(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                 std::int64_t ks6, const float* const* entries, const float* w,
                                 float* out, const float* bias, std::int64_t row_stride,
                                 std::int64_t, std::int32_t relu, std::int64_t input_offset) {
  IndirectTile<4>(mr, nc, kc, ks6, entries, w, out, bias, row_stride, relu, input_offset);
}

#else  // !FERROLIN_X86

// Without x86 vectors both names give the scalar form; they are only chosen
// behind CpuHasAvxFma.
void indirect_gemm_6x8_float_avx(std::int64_t mr, std::int64_t nc, std::int64_t kc,
                                 std::int64_t ks6, const float* const* entries, const float* w,
                                 float* out, const float* bias, std::int64_t row_stride,
                                 std::int64_t col_stride, std::int32_t relu,
                                 std::int64_t input_offset) {
  indirect_gemm_6x8_float_reference(mr, nc, kc, ks6, entries, w, out, bias, row_stride,
                                    col_stride, relu, input_offset);
}

#endif  // FERROLIN_X86

void init_indirection_buffer(const float** buffer, const float* input, const float* zero,
                             std::uint64_t in_h, std::uint64_t in_w, std::uint64_t stride_bytes,
                             std::uint64_t out_h, std::uint64_t out_w, std::uint64_t kernel_h,
                             std::uint64_t kernel_w, std::uint64_t stride_h,
                             std::uint64_t stride_w, std::uint64_t dilation_h,
                             std::uint64_t dilation_w, std::uint64_t pad_top,
                             std::uint64_t pad_left, std::uint64_t tile) {
  const std::uint64_t s = out_h * out_w;
  // Also keeps s - 1 from wrapping below and out_w from being a zero divisor.
  if (s == 0 || tile == 0) return;
  const std::uint64_t ks = kernel_h * kernel_w;
  // Rounds up to whole tiles: 25 pixels with tile 6 give 30 rows, and rows 25 to 29 repeat pixel
  // 24.
  const std::uint64_t tiles_end = (s + tile - 1) / tile * tile;
  const auto* base = reinterpret_cast<const unsigned char*>(input);
  for (std::uint64_t p0 = 0; p0 < tiles_end; p0 += tile) {
    for (std::uint64_t r = 0; r < tile; ++r) {
      const std::uint64_t p = std::min(p0 + r, s - 1);
      const std::uint64_t oy = p / out_w;
      const std::uint64_t ox = p % out_w;
      for (std::uint64_t ky = 0; ky < kernel_h; ++ky) {
        // Unsigned: a row above the input wraps to a huge value, out of range.
        const std::uint64_t iy = oy * stride_h + ky * dilation_h - pad_top;
        for (std::uint64_t kx = 0; kx < kernel_w; ++kx) {
          // Wraps as iy does: with pad_left 1, ox 0 and kx 0 it becomes the largest value and
          // fails the range test, while kx 1 at dilation 1 comes back to column 0.
          const std::uint64_t ix = ox * stride_w + kx * dilation_w - pad_left;
          const float* entry = zero;
          if (iy < in_h && ix < in_w) {
            // Counts pixels as iy * in_w + ix, so input rows must follow each other without gaps.
            entry = reinterpret_cast<const float*>(base + (iy * in_w + ix) * stride_bytes);
          }
          // Grouped by tile, then tap, then row. With tile 6 and a 3x3 kernel, p0 6, ky 1, kx 2
          // and r 3 land at 54 + 30 + 3 = 87.
          buffer[p0 * ks + (ky * kernel_w + kx) * tile + r] = entry;
        }
      }
    }
  }
}

namespace {

template <typename T>
void PackIndirect(std::uint64_t groups, std::uint64_t nc, std::uint64_t ks, std::uint64_t kc,
                  std::uint64_t nr, const T* w, T* out) {
  for (std::uint64_t g = 0; g < groups; ++g) {
    for (std::uint64_t b = 0; b < nc; b += nr) {
      const std::uint64_t bs = std::min(nc - b, nr);
      for (std::uint64_t ki = 0; ki < ks; ++ki) {
        for (std::uint64_t c = 0; c < kc; ++c) {
          // Turns channel-major weights into lanes of nr channels. With nc 10 and nr 8 the second
          // block writes two lanes and skips six, so out needs room for 16 channels and must be
          // zeroed beforehand if the padding is to be zero.
          for (std::uint64_t j = 0; j < bs; ++j) out[j] = w[((b + j) * ks + ki) * kc + c];
          out += nr;
        }
      }
    }
    w += ks * kc * nc;
  }
}

}  // namespace

void pack_indirect_weights_float(std::uint64_t groups, std::uint64_t nc, std::uint64_t ks,
                                 std::uint64_t kc, std::uint64_t nr, const float* w, float* out) {
  PackIndirect(groups, nc, ks, kc, nr, w, out);
}

void pack_indirect_weights_int16(std::uint64_t nc, std::uint64_t ks, std::uint64_t kc,
                                 std::uint64_t nr, const std::int16_t* w, std::int16_t* out) {
  PackIndirect<std::int16_t>(1, nc, ks, kc, nr, w, out);
}

void pack_indirect_weights_int8(std::uint64_t nc, std::uint64_t ks, std::uint64_t kc,
                                std::uint64_t, const std::int8_t* w, std::int8_t* out) {
  for (std::uint64_t b = 0; b + 8 <= nc; b += 8) {
    for (std::uint64_t ki = 0; ki < ks; ++ki) {
      for (std::uint64_t c0 = 0; c0 + 8 <= kc; c0 += 8) {
        // Within a tile, a byte lands at half_ch * 8 + half_in * 4 + j * 4 + q. Channel 5, input
        // byte 6 has half_ch 4, j 1, half_in 4 and q 2, giving 32 + 16 + 4 + 2 = 54.
        for (std::uint64_t half_ch = 0; half_ch < 8; half_ch += 4) {
          for (std::uint64_t half_in = 0; half_in < 8; half_in += 4) {
            for (std::uint64_t j = 0; j < 4; ++j) {
              for (std::uint64_t q = 0; q < 4; ++q) {
                *out++ = w[((b + half_ch + j) * ks + ki) * kc + c0 + half_in + q];
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace ferrolin
