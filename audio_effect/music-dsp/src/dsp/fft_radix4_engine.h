// The radix-4 transform as one template over a vector type, included by each
// file that builds it for an instruction set. Everything here has internal
// linkage on purpose: the AVX build's copies must never stand in for the
// baseline's at link time, so the file uses no inline code from elsewhere
// (no standard library) beyond the intrinsics.
//
// The transform is Stockham's self-sorting form: every stage reads one array
// pair and writes the other, and the result comes out in natural order with
// no bit reversal. A stage of length L and stride s (L * s = N) takes
// a = x[q + s p], b = x[q + s (p + L/4)], c = .. (p + L/2), d = .. (p + 3L/4)
// and writes
//   y[q + s 4p]       = (a + c) + (b + d)
//   y[q + s (4p + 1)] = w^p  ((a - c) - i (b - d))
//   y[q + s (4p + 2)] = w^2p ((a + c) - (b + d))
//   y[q + s (4p + 3)] = w^3p ((a - c) + i (b - d)),   w = e^(-2 pi i / L),
// for 0 <= p < L/4 and 0 <= q < s. An odd power of two ends with one radix-2
// stage of length 2. Stages with a stride of at least the vector width run
// across q; the first (stride 1) runs across p and interleaves its four
// outputs with a transpose; what fits neither takes the next narrower type.
// The inverse is the forward transform with real and imaginary parts
// swapped on the way in and out.
#pragma once

#include "audio_effect/music-dsp/src/dsp/fft_radix4_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace radix4 {
namespace {

struct Scalar {
  using R = float;
  using Narrow = Scalar;
  static constexpr int kWidth = 1;
  static R load(const float* p) { return *p; }
  static void store(float* p, R v) { *p = v; }
  static R set1(float v) { return v; }
  static R add(R a, R b) { return a + b; }
  static R sub(R a, R b) { return a - b; }
  static R mul(R a, R b) { return a * b; }
  static R mulAdd(R a, R b, R c) { return a * b + c; }  // a b + c
  static R mulSub(R a, R b, R c) { return a * b - c; }  // a b - c
  static R reverse(R v) { return v; }
  static void loadDeinterleaved(const float* p, R& re, R& im) {
    re = p[0];
    im = p[1];
  }
  static void storeInterleaved(float* p, R re, R im) {
    p[0] = re;
    p[1] = im;
  }
  static void storeInterleaved4(float* p, R a, R b, R c, R d) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
  }
};

#if defined(__SSE2__)
struct Sse {
  using R = __m128;
  using Narrow = Scalar;
  static constexpr int kWidth = 4;
  static R load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, R v) { _mm_storeu_ps(p, v); }
  static R set1(float v) { return _mm_set1_ps(v); }
  static R add(R a, R b) { return _mm_add_ps(a, b); }
  static R sub(R a, R b) { return _mm_sub_ps(a, b); }
  static R mul(R a, R b) { return _mm_mul_ps(a, b); }
#if defined(__FMA__)
  static R mulAdd(R a, R b, R c) { return _mm_fmadd_ps(a, b, c); }
  static R mulSub(R a, R b, R c) { return _mm_fmsub_ps(a, b, c); }
#else
  static R mulAdd(R a, R b, R c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static R mulSub(R a, R b, R c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
#endif
  static R reverse(R v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
  static void loadDeinterleaved(const float* p, R& re, R& im) {
    const R lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void storeInterleaved(float* p, R re, R im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
  // p[4 l + j] = lane l of the j-th argument.
  static void storeInterleaved4(float* p, R a, R b, R c, R d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(p, a);
    _mm_storeu_ps(p + 4, b);
    _mm_storeu_ps(p + 8, c);
    _mm_storeu_ps(p + 12, d);
  }
};
#endif

#if defined(__AVX__) && defined(__FMA__)
struct Avx {
  using R = __m256;
  using Narrow = Sse;
  static constexpr int kWidth = 8;
  static R load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
  static R set1(float v) { return _mm256_set1_ps(v); }
  static R add(R a, R b) { return _mm256_add_ps(a, b); }
  static R sub(R a, R b) { return _mm256_sub_ps(a, b); }
  static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
  static R mulAdd(R a, R b, R c) { return _mm256_fmadd_ps(a, b, c); }
  static R mulSub(R a, R b, R c) { return _mm256_fmsub_ps(a, b, c); }
  static R reverse(R v) {
    const R halves = _mm256_permute2f128_ps(v, v, 0x01);
    return _mm256_permute_ps(halves, _MM_SHUFFLE(0, 1, 2, 3));
  }
  // AVX alone (no AVX2): lane-crossing moves through permute2f128 only.
  static void loadDeinterleaved(const float* p, R& re, R& im) {
    const R a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    const R lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void storeInterleaved(float* p, R re, R im) {
    const R lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  static void storeInterleaved4(float* p, R a, R b, R c, R d) {
    const R t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
    const R t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
    // Lanes l and l + 4 of the four arguments, for l = 0 .. 3.
    const R u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const R u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const R u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const R u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
  }
};
#endif

template <typename V>
struct Engine {
  using R = typename V::R;
  static constexpr int W = V::kWidth;

  // (re, im) *= (wr, wi)
  static void twiddle(R& re, R& im, R wr, R wi) {
    const R r = V::mulSub(re, wr, V::mul(im, wi));
    im = V::mulAdd(re, wi, V::mul(im, wr));
    re = r;
  }

  // The four outputs of one butterfly, before their twiddles.
  struct Butterfly {
    R r0, i0, r1, i1, r2, i2, r3, i3;
    Butterfly(R ar, R ai, R br, R bi, R cr, R ci, R dr, R di) {
      const R apcR = V::add(ar, cr), apcI = V::add(ai, ci);
      const R amcR = V::sub(ar, cr), amcI = V::sub(ai, ci);
      const R bpdR = V::add(br, dr), bpdI = V::add(bi, di);
      const R bmdR = V::sub(br, dr), bmdI = V::sub(bi, di);
      r0 = V::add(apcR, bpdR);
      i0 = V::add(apcI, bpdI);
      // (a - c) -/+ i (b - d)
      r1 = V::add(amcR, bmdI);
      i1 = V::sub(amcI, bmdR);
      r2 = V::sub(apcR, bpdR);
      i2 = V::sub(apcI, bpdI);
      r3 = V::sub(amcR, bmdI);
      i3 = V::add(amcI, bmdR);
    }
  };

  // A radix-4 stage of length n and stride s >= W, across q.
  static void stageAcrossQ(int n, int s, const float* tw, const float* xr, const float* xi,
                           float* yr, float* yi) {
    const int m = n / 4;
    for (int p = 0; p < m; ++p) {
      const int in = s * p, out = 4 * s * p;
      const R w1r = V::set1(tw[p]), w1i = V::set1(tw[m + p]);
      const R w2r = V::set1(tw[2 * m + p]), w2i = V::set1(tw[3 * m + p]);
      const R w3r = V::set1(tw[4 * m + p]), w3i = V::set1(tw[5 * m + p]);
      const int sm = s * m;
      for (int q = 0; q < s; q += W) {
        const float* ar = xr + in + q;
        const float* ai = xi + in + q;
        Butterfly f(V::load(ar), V::load(ai), V::load(ar + sm), V::load(ai + sm),
                    V::load(ar + 2 * sm), V::load(ai + 2 * sm), V::load(ar + 3 * sm),
                    V::load(ai + 3 * sm));
        if (p != 0) {
          twiddle(f.r1, f.i1, w1r, w1i);
          twiddle(f.r2, f.i2, w2r, w2i);
          twiddle(f.r3, f.i3, w3r, w3i);
        }
        float* y0r = yr + out + q;
        float* y0i = yi + out + q;
        V::store(y0r, f.r0);
        V::store(y0i, f.i0);
        V::store(y0r + s, f.r1);
        V::store(y0i + s, f.i1);
        V::store(y0r + 2 * s, f.r2);
        V::store(y0i + 2 * s, f.i2);
        V::store(y0r + 3 * s, f.r3);
        V::store(y0i + 3 * s, f.i3);
      }
    }
  }

  // The first radix-4 stage (stride 1) with n / 4 >= W, across p.
  static void stageAcrossP(int n, const float* tw, const float* xr, const float* xi, float* yr,
                           float* yi) {
    const int m = n / 4;
    for (int p = 0; p < m; p += W) {
      Butterfly f(V::load(xr + p), V::load(xi + p), V::load(xr + p + m), V::load(xi + p + m),
                  V::load(xr + p + 2 * m), V::load(xi + p + 2 * m), V::load(xr + p + 3 * m),
                  V::load(xi + p + 3 * m));
      twiddle(f.r1, f.i1, V::load(tw + p), V::load(tw + m + p));
      twiddle(f.r2, f.i2, V::load(tw + 2 * m + p), V::load(tw + 3 * m + p));
      twiddle(f.r3, f.i3, V::load(tw + 4 * m + p), V::load(tw + 5 * m + p));
      V::storeInterleaved4(yr + 4 * p, f.r0, f.r1, f.r2, f.r3);
      V::storeInterleaved4(yi + 4 * p, f.i0, f.i1, f.i2, f.i3);
    }
  }

  static void stage4(int n, int s, const float* tw, const float* xr, const float* xi, float* yr,
                     float* yi) {
    if (s >= W) {
      stageAcrossQ(n, s, tw, xr, xi, yr, yi);
    } else if (s == 1 && n / 4 >= W) {
      stageAcrossP(n, tw, xr, xi, yr, yi);
    } else {
      Engine<typename V::Narrow>::stage4(n, s, tw, xr, xi, yr, yi);
    }
  }

  // The closing radix-2 stage of an odd power of two: length 2, stride s.
  static void stage2(int s, const float* xr, const float* xi, float* yr, float* yi) {
    if (s < W) {
      Engine<typename V::Narrow>::stage2(s, xr, xi, yr, yi);
      return;
    }
    for (int q = 0; q < s; q += W) {
      const R ar = V::load(xr + q), ai = V::load(xi + q);
      const R br = V::load(xr + q + s), bi = V::load(xi + q + s);
      V::store(yr + q, V::add(ar, br));
      V::store(yi + q, V::add(ai, bi));
      V::store(yr + q + s, V::sub(ar, br));
      V::store(yi + q + s, V::sub(ai, bi));
    }
  }

  // Transforms (re, im) in place as far as the caller sees: the result is
  // in whichever pair the last stage wrote, returned through re and im.
  static void transform(const Plan& plan, float*& re, float*& im, float* otherRe,
                        float* otherIm) {
    const float* tw = plan.twiddles;
    int n = plan.length, s = 1;
    for (; n >= 4; n /= 4, s *= 4) {
      stage4(n, s, tw, re, im, otherRe, otherIm);
      tw += 6 * (n / 4);
      float* t = re;
      re = otherRe;
      otherRe = t;
      t = im;
      im = otherIm;
      otherIm = t;
    }
    if (n == 2) {
      stage2(s, re, im, otherRe, otherIm);
      re = otherRe;
      im = otherIm;
    }
  }

  // Splits interleaved pairs into two arrays of `count`.
  static void deinterleave(const float* in, float* a, float* b, int count) {
    int k = 0;
    for (; k + W <= count; k += W) {
      R x, y;
      V::loadDeinterleaved(in + 2 * k, x, y);
      V::store(a + k, x);
      V::store(b + k, y);
    }
    for (; k < count; ++k) {
      a[k] = in[2 * k];
      b[k] = in[2 * k + 1];
    }
  }

  // Interleaves two arrays of `count`, each scaled by `scale`.
  static void interleave(const float* a, const float* b, float scale, float* out, int count) {
    const R g = V::set1(scale);
    int k = 0;
    for (; k + W <= count; k += W) {
      V::storeInterleaved(out + 2 * k, V::mul(V::load(a + k), g), V::mul(V::load(b + k), g));
    }
    for (; k < count; ++k) {
      out[2 * k] = a[k] * scale;
      out[2 * k + 1] = b[k] * scale;
    }
  }

  static void forwardComplex(const Plan& plan, const Work& work, const float* input,
                             float* output) {
    float* re = work.re;
    float* im = work.im;
    deinterleave(input, re, im, plan.length);
    transform(plan, re, im, work.otherRe, work.otherIm);
    interleave(re, im, 1.0f, output, plan.length);
  }

  static void inverseComplex(const Plan& plan, const Work& work, const float* input,
                             float* output) {
    float* re = work.im;
    float* im = work.re;
    deinterleave(input, im, re, plan.length);
    transform(plan, re, im, work.otherIm, work.otherRe);
    interleave(im, re, 1.0f / static_cast<float>(plan.length), output, plan.length);
  }

  // The real transform of n = 2N points as the complex transform of
  // z[j] = x[2j] + i x[2j+1]: with A = Z[k], B = conj(Z[N - k]),
  //   X[k] = (A + B) / 2 - i w^k (A - B) / 2,   w = e^(-2 pi i / n).
  static void forwardReal(const RealPlan& plan, const Work& work, const float* input,
                          float* bins) {
    const int half = plan.half.length;
    float* zr = work.re;
    float* zi = work.im;
    deinterleave(input, zr, zi, half);
    transform(plan.half, zr, zi, work.otherRe, work.otherIm);
    const float* wr = plan.twiddles;
    const float* wi = plan.twiddles + half;
    bins[0] = zr[0] + zi[0];
    bins[1] = 0.0f;
    bins[2 * half] = zr[0] - zi[0];
    bins[2 * half + 1] = 0.0f;
    const R h = V::set1(0.5f);
    int k = 1;
    for (; k + W <= half; k += W) {
      const R ar = V::load(zr + k), ai = V::load(zi + k);
      const R br = V::reverse(V::load(zr + half - k - W + 1));
      const R bi = V::reverse(V::load(zi + half - k - W + 1));
      const R cr = V::load(wr + k), ci = V::load(wi + k);
      const R dr = V::sub(ar, br), di = V::add(ai, bi);
      // (A + conj B') + w (D_i - i D_r), B' = Z[N - k], halved.
      const R xr = V::mulAdd(cr, di, V::mulAdd(ci, dr, V::add(ar, br)));
      const R xi = V::mulSub(ci, di, V::mulSub(cr, dr, V::sub(ai, bi)));
      V::storeInterleaved(bins + 2 * k, V::mul(xr, h), V::mul(xi, h));
    }
    for (; k < half; ++k) {
      const float ar = zr[k], ai = zi[k], br = zr[half - k], bi = zi[half - k];
      const float dr = ar - br, di = ai + bi;
      bins[2 * k] = 0.5f * ((ar + br) + wr[k] * di + wi[k] * dr);
      bins[2 * k + 1] = 0.5f * ((ai - bi) - wr[k] * dr + wi[k] * di);
    }
  }

  // The mirror of forwardReal: with A = X[k], B = conj(X[N - k]),
  //   Z[k] = (A + B) / 2 + i conj(w^k) (A - B) / 2,
  // then the inverse complex transform of N points, all scaled by 1 / n.
  static void inverseReal(const RealPlan& plan, const Work& work, const float* bins,
                          float* output) {
    const int half = plan.half.length;
    const float* wr = plan.twiddles;
    const float* wi = plan.twiddles + half;
    const float scale = 0.5f / static_cast<float>(half);
    // Z goes in swapped (its real parts in im) so that the forward
    // transform computes the inverse.
    float* zi = work.re;
    float* zr = work.im;
    const float first = bins[0], last = bins[2 * half];
    zr[0] = scale * (first + last);
    zi[0] = scale * (first - last);
    const R g = V::set1(scale);
    int k = 1;
    for (; k + W <= half; k += W) {
      R ar, ai, br, bi;
      V::loadDeinterleaved(bins + 2 * k, ar, ai);
      V::loadDeinterleaved(bins + 2 * (half - k - W + 1), br, bi);
      br = V::reverse(br);
      bi = V::reverse(bi);
      const R cr = V::load(wr + k), ci = V::load(wi + k);
      const R dr = V::sub(ar, br), di = V::add(ai, bi);
      const R rr = V::mulSub(ci, dr, V::mulSub(cr, di, V::add(ar, br)));
      const R ri = V::mulAdd(cr, dr, V::mulAdd(ci, di, V::sub(ai, bi)));
      V::store(zr + k, V::mul(rr, g));
      V::store(zi + k, V::mul(ri, g));
    }
    for (; k < half; ++k) {
      const float ar = bins[2 * k], ai = bins[2 * k + 1];
      const float br = bins[2 * (half - k)], bi = bins[2 * (half - k) + 1];
      const float dr = ar - br, di = ai + bi;
      zr[k] = scale * ((ar + br) - wr[k] * di + wi[k] * dr);
      zi[k] = scale * ((ai - bi) + wr[k] * dr + wi[k] * di);
    }
    float* re = zi;
    float* im = zr;
    transform(plan.half, re, im, work.otherRe, work.otherIm);
    // re holds the odd samples, im the even ones.
    interleave(im, re, 1.0f, output, half);
  }

  static const Kernels& table() {
    static const Kernels kernels = {&forwardReal, &inverseReal, &forwardComplex,
                                    &inverseComplex};
    return kernels;
  }
};

}  // namespace
}  // namespace radix4
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
