#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"
#include "common_util/cpu_features.h"

namespace webrtcimported {
namespace {

constexpr double kPi = 3.14159265358979323846;

// w[n] = 0.5 - 0.5 cos(2 pi n / 63): symmetric, zero at both ends.
const std::array<float, kFftLengthBy2>& HanningWindow64() {
  static const std::array<float, kFftLengthBy2> window = [] {
    std::array<float, kFftLengthBy2> w;
    for (size_t n = 0; n < w.size(); ++n) {
      w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * n / (kFftLengthBy2 - 1)));
    }
    return w;
  }();
  return window;
}

// w[n] = sin(pi n / 128): zero at n = 0, one at n = 64.
const std::array<float, kFftLength>& SqrtHanningWindow128() {
  static const std::array<float, kFftLength> window = [] {
    std::array<float, kFftLength> w;
    for (size_t n = 0; n < w.size(); ++n) {
      w[n] = static_cast<float>(std::sin(kPi * n / kFftLength));
    }
    return w;
  }();
  return window;
}

// Copies a block of 64 samples; a shorter view leaves zeros behind it, so a
// caller's mistake can never make this read past the view.
void CopyBlock(kivocore::span<const float> block, float* out) {
  assert(block.size() == kFftLengthBy2);
  const size_t n = std::min(block.size(), kFftLengthBy2);
  std::copy(block.data(), block.data() + n, out);
  std::fill(out + n, out + kFftLengthBy2, 0.f);
}

bool Aligned(const float* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {

// The twiddle factors: W64^(n2 k1) of the 8 x 8 split ([k1][n2]) and
// W128^k of the real transform's last step, W = e^(-2 pi i / N).
struct Tables {
  float tw_re[8][8], tw_im[8][8];
  float w_re[64], w_im[64];
};
const Tables& TransformTables() {
  static const Tables t = [] {
    Tables t{};
    for (int k1 = 0; k1 < 8; ++k1)
      for (int n2 = 0; n2 < 8; ++n2) {
        const double a = -2.0 * kPi * n2 * k1 / 64.0;
        t.tw_re[k1][n2] = static_cast<float>(std::cos(a));
        t.tw_im[k1][n2] = static_cast<float>(std::sin(a));
      }
    for (int k = 0; k < 64; ++k) {
      const double a = -2.0 * kPi * k / 128.0;
      t.w_re[k] = static_cast<float>(std::cos(a));
      t.w_im[k] = static_cast<float>(std::sin(a));
    }
    return t;
  }();
  return t;
}
__attribute__((target("avx2"))) inline __m256 add(__m256 a, __m256 b) {
  return _mm256_add_ps(a, b);
}
__attribute__((target("avx2"))) inline __m256 sub(__m256 a, __m256 b) {
  return _mm256_sub_ps(a, b);
}
__attribute__((target("avx2"))) inline __m256 mul(__m256 a, __m256 b) {
  return _mm256_mul_ps(a, b);
}
__attribute__((target("avx2"))) inline void Transpose8(__m256* r) {
  __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),
         s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),
         s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)),
         s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)),
         s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}
// The 8-point transform of each lane across eight registers, in place and
// in natural order (radix 2, decimation in frequency); kInv: e^(+...).
template <bool kInv>
__attribute__((target("avx2"))) inline void Dft8(__m256* re, __m256* im) {
  const __m256 h = _mm256_set1_ps(0.70710678118654752f);
  __m256 br[8], bi[8];
  for (int j = 0; j < 4; ++j) {
    br[j] = add(re[j], re[j + 4]);
    bi[j] = add(im[j], im[j + 4]);
    br[j + 4] = sub(re[j], re[j + 4]);
    bi[j + 4] = sub(im[j], im[j + 4]);
  }
  // The odd half times W8^j (the inverse: its conjugate).
  {
    const __m256 r5 = br[5], i5 = bi[5], r6 = br[6], i6 = bi[6], r7 = br[7], i7 = bi[7];
    if (!kInv) {
      br[5] = mul(add(r5, i5), h);
      bi[5] = mul(sub(i5, r5), h);
      br[6] = i6;
      bi[6] = sub(_mm256_setzero_ps(), r6);
      br[7] = mul(sub(i7, r7), h);
      bi[7] = mul(sub(_mm256_setzero_ps(), add(r7, i7)), h);
    } else {
      br[5] = mul(sub(r5, i5), h);
      bi[5] = mul(add(r5, i5), h);
      br[6] = sub(_mm256_setzero_ps(), i6);
      bi[6] = r6;
      br[7] = mul(sub(_mm256_setzero_ps(), add(r7, i7)), h);
      bi[7] = mul(sub(r7, i7), h);
    }
  }
  for (int half = 0; half < 2; ++half) {
    const int o = 4 * half;
    const __m256 c0r = add(br[o], br[o + 2]), c0i = add(bi[o], bi[o + 2]);
    const __m256 c2r = sub(br[o], br[o + 2]), c2i = sub(bi[o], bi[o + 2]);
    const __m256 c1r = add(br[o + 1], br[o + 3]), c1i = add(bi[o + 1], bi[o + 3]);
    const __m256 dr = sub(br[o + 1], br[o + 3]), di = sub(bi[o + 1], bi[o + 3]);
    // -i d forward, +i d inverse.
    const __m256 c3r = kInv ? sub(_mm256_setzero_ps(), di) : di;
    const __m256 c3i = kInv ? dr : sub(_mm256_setzero_ps(), dr);
    // The even half gives bins 0, 2, 4, 6, the odd one 1, 3, 5, 7.
    re[half + 0] = add(c0r, c1r);
    im[half + 0] = add(c0i, c1i);
    re[half + 4] = sub(c0r, c1r);
    im[half + 4] = sub(c0i, c1i);
    re[half + 2] = add(c2r, c3r);
    im[half + 2] = add(c2i, c3i);
    re[half + 6] = sub(c2r, c3r);
    im[half + 6] = sub(c2i, c3i);
  }
}
// The 64-point transform of z[8 n1 + n2] held as register n1, lane n2: the
// eight-point transforms over n1 in the lanes, the twiddles, a transpose,
// the eight-point transforms over n2; bin k1 + 8 k2 comes out in register
// k2, lane k1.
template <bool kInv>
__attribute__((target("avx2"))) inline void Dft64(__m256* re, __m256* im) {
  const Tables& t = TransformTables();
  Dft8<kInv>(re, im);
  for (int k1 = 1; k1 < 8; ++k1) {
    const __m256 wr = _mm256_loadu_ps(t.tw_re[k1]);
    const __m256 wi = kInv ? sub(_mm256_setzero_ps(), _mm256_loadu_ps(t.tw_im[k1]))
                           : _mm256_loadu_ps(t.tw_im[k1]);
    const __m256 r = re[k1], i = im[k1];
    re[k1] = sub(mul(r, wr), mul(i, wi));
    im[k1] = add(mul(r, wi), mul(i, wr));
  }
  Transpose8(re);
  Transpose8(im);
  Dft8<kInv>(re, im);
}

// Bins 64 - k for k = 8 j .. 8 j + 7 of 64 bins held eight to a register
// (bin 64 is bin 0): register 7 - j reversed, one lane along, with lane 0
// of register 8 - j in front. In registers, so that no load waits on the
// stores of two others.
__attribute__((target("avx2"))) inline __m256 Mirrored(const __m256* v, int j) {
  const __m256i along = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
  const __m256 front = _mm256_broadcastss_ps(_mm256_castps256_ps128(v[(8 - j) % 8]));
  return _mm256_blend_ps(_mm256_permutevar8x32_ps(v[7 - j], along), front, 0x01);
}

// x (128 samples) as the 64 complex samples x[2m] + i x[2m+1], transformed,
// then split into the real signal's 65 bins. The sign of the imaginary
// parts is the library transform's (minus that of e^(-...)).
__attribute__((target("avx2"))) inline void Forward128(const float* x, float* out_re,
                                                       float* out_im) {
  const Tables& t = TransformTables();
  __m256 re[8], im[8];
  for (int n1 = 0; n1 < 8; ++n1) {
    const __m256 v0 = _mm256_loadu_ps(x + 16 * n1), v1 = _mm256_loadu_ps(x + 16 * n1 + 8);
    re[n1] = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    im[n1] = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
  }
  Dft64<false>(re, im);
  const float z0_re = _mm256_cvtss_f32(re[0]);
  const float z0_im = _mm256_cvtss_f32(im[0]);
  const __m256 half = _mm256_set1_ps(0.5f);
  for (int j = 0; j < 8; ++j) {
    const int k = 8 * j;
    const __m256 ar = re[j], ai = im[j];
    const __m256 br = Mirrored(re, j), bi = Mirrored(im, j);
    // Even part (Z[k] + conj Z[64 - k]) / 2, odd part -i (Z[k] - conj Z[64 - k]) / 2.
    const __m256 er = mul(add(ar, br), half), ei = mul(sub(ai, bi), half);
    const __m256 orr = mul(add(ai, bi), half), oi = mul(sub(br, ar), half);
    const __m256 wr = _mm256_loadu_ps(t.w_re + k), wi = _mm256_loadu_ps(t.w_im + k);
    const __m256 xr = add(er, sub(mul(wr, orr), mul(wi, oi)));
    const __m256 xi = add(ei, add(mul(wr, oi), mul(wi, orr)));
    _mm256_storeu_ps(out_re + k, xr);
    _mm256_storeu_ps(out_im + k, sub(_mm256_setzero_ps(), xi));
  }
  out_re[64] = z0_re - z0_im;
  out_re[0] = z0_re + z0_im;
  out_im[0] = 0.f;
  out_im[64] = 0.f;
}

// Bins 0..64 back to 64 times the real signal, as the library's inverse
// gives it: the bins folded into 64 complex ones (even part plus i times the
// odd part), their inverse 64-point transform unscaled, its real and
// imaginary parts interleaved. The imaginary parts of bins 0 and 64 are not
// read.
__attribute__((target("avx2"))) inline void Inverse128(const float* in_re, const float* in_im,
                                                       float* x) {
  const Tables& t = TransformTables();
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256 re[8], im[8];
  for (int j = 0; j < 8; ++j) {
    const int k = 8 * j;
    // X[k] and X[64 - k] with the library's sign of the imaginary parts
    // undone; those of bins 0 and 64 count as zero.
    const __m256 ar = _mm256_loadu_ps(in_re + k);
    __m256 ai = sub(zero, _mm256_loadu_ps(in_im + k));
    const __m256 br = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in_re + 57 - k), rev);
    __m256 bi = sub(zero, _mm256_permutevar8x32_ps(_mm256_loadu_ps(in_im + 57 - k), rev));
    if (j == 0) {
      ai = _mm256_blend_ps(ai, zero, 0x01);
      bi = _mm256_blend_ps(bi, zero, 0x01);
    }
    // Even part (X[k] + conj X[64 - k]) / 2, odd part the difference / 2 times
    // conj(W128^k).
    const __m256 er = mul(add(ar, br), half), ei = mul(sub(ai, bi), half);
    const __m256 dr = mul(sub(ar, br), half), di = mul(add(ai, bi), half);
    const __m256 wr = _mm256_loadu_ps(t.w_re + k), wi = _mm256_loadu_ps(t.w_im + k);
    const __m256 orr = add(mul(dr, wr), mul(di, wi));
    const __m256 oi = sub(mul(di, wr), mul(dr, wi));
    re[j] = sub(er, oi);
    im[j] = add(ei, orr);
  }
  Dft64<true>(re, im);
  for (int j = 0; j < 8; ++j) {
    const __m256 lo = _mm256_unpacklo_ps(re[j], im[j]), hi = _mm256_unpackhi_ps(re[j], im[j]);
    _mm256_storeu_ps(x + 16 * j, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(x + 16 * j + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
}
}  // namespace avx2

bool UseAvx2() {
  static const bool avx2 = kivocore::cpuFeatures().avx2;
  return avx2;
}
#endif
}  // namespace

Aec3Fft::Aec3Fft() {
  // Select the routines and build the windows now rather than on the first
  // block that is processed; the selection once per process.
  static const bool selected = (aec_rdft_init(), true);
  (void)selected;
  HanningWindow64();
  SqrtHanningWindow128();
#if defined(__x86_64__) || defined(__i386__)
  if (UseAvx2()) avx2::TransformTables();
#endif
}

void Aec3Fft::Fft(std::array<float, kFftLength>* x, FftData* X) {
#if defined(__x86_64__) || defined(__i386__)
  if (UseAvx2()) {
    aec3::Rdft128Forward_AVX2(*x, X);
    return;
  }
#endif
  if (Aligned(x->data())) {
    aec_rdft_forward_128(x->data());
    X->CopyFromPackedArray(*x);
    return;
  }
  alignas(16) std::array<float, kFftLength> a = *x;
  aec_rdft_forward_128(a.data());
  *x = a;
  X->CopyFromPackedArray(a);
}

void Aec3Fft::Ifft(const FftData& X, std::array<float, kFftLength>* x) {
#if defined(__x86_64__) || defined(__i386__)
  if (UseAvx2()) {
    aec3::Rdft128Inverse_AVX2(X, x);
    return;
  }
#endif
  if (Aligned(x->data())) {
    X.CopyToPackedArray(x);
    aec_rdft_inverse_128(x->data());
    return;
  }
  alignas(16) std::array<float, kFftLength> a;
  X.CopyToPackedArray(&a);
  aec_rdft_inverse_128(a.data());
  *x = a;
}

void Aec3Fft::ZeroPaddedFft(kivocore::span<const float> x, Window window, FftData* X) {
  assert(window != Window::kSqrtHanning);
  alignas(16) std::array<float, kFftLength> fft;
  std::fill(fft.begin(), fft.begin() + kFftLengthBy2, 0.f);
  CopyBlock(x, fft.data() + kFftLengthBy2);
  if (window == Window::kHanning) {
    const auto& w = HanningWindow64();
    for (size_t n = 0; n < kFftLengthBy2; ++n) fft[kFftLengthBy2 + n] *= w[n];
  }
  Fft(&fft, X);
}

void Aec3Fft::PaddedFft(kivocore::span<const float> x, kivocore::span<const float> x_old,
                        Window window, FftData* X) {
  assert(window != Window::kHanning);
  alignas(16) std::array<float, kFftLength> fft;
  CopyBlock(x_old, fft.data());
  CopyBlock(x, fft.data() + kFftLengthBy2);
  if (window == Window::kSqrtHanning) {
    const auto& w = SqrtHanningWindow128();
    for (size_t n = 0; n < kFftLength; ++n) fft[n] *= w[n];
  }
  Fft(&fft, X);
}

#if defined(__x86_64__) || defined(__i386__)
namespace aec3 {

void Rdft128Forward_AVX2(const std::array<float, kFftLength>& x, FftData* X) {
  avx2::Forward128(x.data(), X->re.data(), X->im.data());
}

void Rdft128Inverse_AVX2(const FftData& X, std::array<float, kFftLength>* x) {
  avx2::Inverse128(X.re.data(), X.im.data(), x->data());
}

}  // namespace aec3
#endif

}  // namespace webrtcimported
