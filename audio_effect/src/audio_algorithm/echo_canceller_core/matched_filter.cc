/*
 * Finds at which lag the down-sampled render shows up in the capture, by adapting a row of FIR
 * filters, each shifted further back in the render, and taking the strongest tap of each.
 * MatchedFilter::Update picks the filters that adapt in this call, runs a core over the sub-block
 * for them and turns each one's error sum and peak tap into a lag estimate. The cores do the same
 * adaptation at different vector widths, and the plain one also serves as the fallback when a
 * wider one cannot lay out its render as one contiguous run. Taps persist from call to call, while
 * the scratch only lives within one.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/matched_filter.h"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/cpu_features.h"

namespace webrtcimported {
namespace aec3 {
namespace {

// Capture samples at or beyond this magnitude do not adapt the filters.
constexpr float kSaturationLimit = 32000.f;

bool Saturated(float y) { return y >= kSaturationLimit || y <= -kSaturationLimit; }

}  // namespace

// Ties go to the lowest tap, since only a larger square replaces the peak. An all-zero filter
// gives tap 0, because its first square already exceeds -1; Update then rejects that peak as too
// close to the start.
size_t PeakTap(kivocore::span<const float> h) {
  size_t peak = 0;
  float peak_value = -1.f;
  for (size_t k = 0; k < h.size(); ++k) {
    const float v = h[k] * h[k];
    if (v > peak_value) {
      peak_value = v;
      peak = k;
    }
  }
  return peak;
}

// Normalised LMS, one capture sample at a time: tap k meets the ring entry k places after the
// start, wrapping at the end. With zero taps, a window of (1, 2), a capture sample of 10 and
// smoothing 0.5, the error is 10 and the energy 5, so alpha is 1 and the taps become (1, 2); they
// would now predict 5, half of the sample. filters_updated is only ever set and error_sum only
// added to, so the caller initialises both.
void MatchedFilterCore(size_t x_start_index, float x2_sum_threshold, float smoothing,
                       kivocore::span<const float> x, kivocore::span<const float> y,
                       kivocore::span<float> h, bool* filters_updated, float* error_sum) {
  const size_t x_size = x.size();
  const size_t h_size = h.size();
  for (size_t i = 0; i < y.size(); ++i) {
    float x2_sum = 0.f;
    float s = 0.f;
    size_t x_index = x_start_index;
    for (size_t k = 0; k < h_size; ++k) {
      x2_sum += x[x_index] * x[x_index];
      s += h[k] * x[x_index];
      x_index = x_index < x_size - 1 ? x_index + 1 : 0;
    }
    // The error is taken before this sample's update and counts even when the sample is saturated
    // or the render too weak to adapt on, so error_sum covers the same samples as the capture
    // energy it is later compared with.
    const float e = y[i] - s;
    (*error_sum) += e * e;
    // The strict comparison also keeps the division below from meeting a zero energy, even with a
    // threshold of 0.
    if (x2_sum > x2_sum_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      x_index = x_start_index;
      for (size_t k = 0; k < h_size; ++k) {
        h[k] += alpha * x[x_index];
        x_index = x_index < x_size - 1 ? x_index + 1 : 0;
      }
      *filters_updated = true;
    }
    // A later capture sample lines up with a later render sample, which lies one index lower in
    // the ring.
    x_start_index = x_start_index > 0 ? x_start_index - 1 : x_size - 1;
  }
}

#if defined(__SSE2__)
namespace {

float HorizontalSum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

// The plain core's adaptation four taps at a time. The products are added up in another order, per
// lane, so sums can differ from the plain core's in the last bits. The ring must hold at least as
// many samples as the filter has taps, for the walk is cut only once.
void MatchedFilterCore_SSE2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* filters_updated, float* error_sum) {
  const size_t x_size = x.size();
  const size_t h_size = h.size();
  for (size_t i = 0; i < y.size(); ++i) {
    // The walk over the ring, cut at its end into two contiguous runs.
    const size_t run1 = std::min(h_size, x_size - x_start_index);
    // Each run is its start in the ring, its start in the taps and its length. With 100 ring
    // entries, start 90 and 32 taps they are {90, 0, 10} and {0, 10, 22}; when the walk does not
    // reach the ring's end the second length is 0 and its loops do nothing.
    const size_t runs[2][3] = {{x_start_index, 0, run1}, {0, run1, h_size - run1}};
    __m128 x2_sum_128 = _mm_setzero_ps();
    __m128 s_128 = _mm_setzero_ps();
    float x2_sum = 0.f;
    float s = 0.f;
    for (const auto& run : runs) {
      const float* x_p = x.data() + run[0];
      const float* h_p = h.data() + run[1];
      const size_t n = run[2];
      const size_t n4 = n & ~static_cast<size_t>(3);
      for (size_t k = 0; k < n4; k += 4) {
        const __m128 x_k = _mm_loadu_ps(x_p + k);
        const __m128 h_k = _mm_loadu_ps(h_p + k);
        x2_sum_128 = _mm_add_ps(x2_sum_128, _mm_mul_ps(x_k, x_k));
        s_128 = _mm_add_ps(s_128, _mm_mul_ps(h_k, x_k));
      }
      // Taps left over in each run go into the scalar sums: a run of 10 takes 8 in vectors and 2
      // here. So both runs can have a scalar tail, not just the last.
      for (size_t k = n4; k < n; ++k) {
        x2_sum += x_p[k] * x_p[k];
        s += h_p[k] * x_p[k];
      }
    }
    x2_sum += HorizontalSum(x2_sum_128);
    s += HorizontalSum(s_128);

    const float e = y[i] - s;
    (*error_sum) += e * e;
    if (x2_sum > x2_sum_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      const __m128 alpha_128 = _mm_set1_ps(alpha);
      // The same two runs as in the prediction, so every tap is moved by the very render sample it
      // was multiplied with.
      for (const auto& run : runs) {
        const float* x_p = x.data() + run[0];
        float* h_p = h.data() + run[1];
        const size_t n = run[2];
        const size_t n4 = n & ~static_cast<size_t>(3);
        for (size_t k = 0; k < n4; k += 4) {
          const __m128 x_k = _mm_loadu_ps(x_p + k);
          const __m128 h_k = _mm_loadu_ps(h_p + k);
          _mm_storeu_ps(h_p + k, _mm_add_ps(h_k, _mm_mul_ps(alpha_128, x_k)));
        }
        for (size_t k = n4; k < n; ++k) h_p[k] += alpha * x_p[k];
      }
      *filters_updated = true;
    }
    x_start_index = x_start_index > 0 ? x_start_index - 1 : x_size - 1;
  }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Adds lane j to lane j + 4 first, then combines those four sums as (0 + 2) + (1 + 3).
// Floating-point addition depends on the order, and the sixteen-lane kernels end in this same
// function to reach the same bits.
__attribute__((target("avx2,fma"))) inline float HorizontalSum8(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
  return _mm_cvtss_f32(sum);
}

// The prediction of xp by h and the energy of xp, over n taps. Four
// accumulators of each, so that the sums are not one chain of dependent
// additions.
__attribute__((target("avx2,fma"))) inline void PredictAvx2(const float* xp, const float* hp,
                                                             size_t n, float* s, float* x2) {
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  __m256 q0 = s0, q1 = s0, q2 = s0, q3 = s0;
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256 x0 = _mm256_loadu_ps(xp + k);
    const __m256 x1 = _mm256_loadu_ps(xp + k + 8);
    const __m256 x2v = _mm256_loadu_ps(xp + k + 16);
    const __m256 x3 = _mm256_loadu_ps(xp + k + 24);
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k), x0, s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k + 8), x1, s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k + 16), x2v, s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k + 24), x3, s3);
    q0 = _mm256_fmadd_ps(x0, x0, q0);
    q1 = _mm256_fmadd_ps(x1, x1, q1);
    q2 = _mm256_fmadd_ps(x2v, x2v, q2);
    q3 = _mm256_fmadd_ps(x3, x3, q3);
  }
  // Steps of eight after the last full 32 go into the first accumulators only. With 45 taps, 32
  // are taken above, 8 here and 5 one by one below. The sixteen-lane kernels must keep to this
  // split to give equal results.
  for (; k + 8 <= n; k += 8) {
    const __m256 x_k = _mm256_loadu_ps(xp + k);
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k), x_k, s0);
    q0 = _mm256_fmadd_ps(x_k, x_k, q0);
  }
  float s_tail = 0.f, x2_tail = 0.f;
  for (; k < n; ++k) {
    s_tail += hp[k] * xp[k];
    x2_tail += xp[k] * xp[k];
  }
  *s = HorizontalSum8(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3))) + s_tail;
  *x2 = HorizontalSum8(_mm256_add_ps(_mm256_add_ps(q0, q1), _mm256_add_ps(q2, q3))) + x2_tail;
}

// h += alpha xi, and with the new h the prediction of xn, in one pass over n
// taps.
__attribute__((target("avx2,fma"))) inline float UpdateAndPredictAvx2(float alpha, const float* xi,
                                                                       const float* xn, float* hp,
                                                                       size_t n) {
  // Saves a pass over the taps: the caller gets the next sample's prediction while this sample's
  // update is being written. xn may overlap xi, as both are only read.
  const __m256 alpha8 = _mm256_set1_ps(alpha);
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256 h0 = _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k), _mm256_loadu_ps(hp + k));
    const __m256 h1 =
        _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k + 8), _mm256_loadu_ps(hp + k + 8));
    const __m256 h2 =
        _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k + 16), _mm256_loadu_ps(hp + k + 16));
    const __m256 h3 =
        _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k + 24), _mm256_loadu_ps(hp + k + 24));
    _mm256_storeu_ps(hp + k, h0);
    _mm256_storeu_ps(hp + k + 8, h1);
    _mm256_storeu_ps(hp + k + 16, h2);
    _mm256_storeu_ps(hp + k + 24, h3);
    // Uses the taps just computed, not the old ones, because the next sample's prediction has to
    // include this sample's update.
    s0 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(xn + k), s0);
    s1 = _mm256_fmadd_ps(h1, _mm256_loadu_ps(xn + k + 8), s1);
    s2 = _mm256_fmadd_ps(h2, _mm256_loadu_ps(xn + k + 16), s2);
    s3 = _mm256_fmadd_ps(h3, _mm256_loadu_ps(xn + k + 24), s3);
  }
  for (; k + 8 <= n; k += 8) {
    const __m256 h_k = _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k), _mm256_loadu_ps(hp + k));
    _mm256_storeu_ps(hp + k, h_k);
    s0 = _mm256_fmadd_ps(h_k, _mm256_loadu_ps(xn + k), s0);
  }
  float s_tail = 0.f;
  for (; k < n; ++k) {
    hp[k] += alpha * xi[k];
    s_tail += hp[k] * xn[k];
  }
  return HorizontalSum8(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3))) + s_tail;
}

// The eight-lane kernels (PredictAvx2, UpdateAndPredictAvx2 and the last
// sample's update) on sixteen-lane registers, for processors with AVX-512:
// a register holds what two of the eight-lane accumulators hold (taps 32 m +
// 0..15 and 32 m + 16..31), every lane takes the same products in the same
// order, and the halves are summed as the eight-lane kernels sum them, so
// every result is the same, bit for bit.
// (The halves by a plain vector shuffle: the intrinsics' casts and
// extractions leave a masked-off operand undefined, which the compiler
// reports as maybe used uninitialized.)
__attribute__((target("avx512f,avx2,fma"))) inline __m256 Low8(__m512 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}
__attribute__((target("avx512f,avx2,fma"))) inline __m256 High8(__m512 v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
// (s0 + s1) + (s2 + s3) of the eight-lane kernels, from their halves.
__attribute__((target("avx512f,avx2,fma"))) inline float SumHalves(__m512 s01, __m512 s23) {
  return HorizontalSum8(
      _mm256_add_ps(_mm256_add_ps(Low8(s01), High8(s01)), _mm256_add_ps(Low8(s23), High8(s23))));
}

// The kernels RunWalks is instantiated with; they hold no state of their own. Those that update
// and predict take no pointer to the next window but derive it as xi - 1, so the sample before xi
// must be readable. That holds for every sample of a sub-block but the last, for which Update is
// there.
struct Avx512Lanes {
  __attribute__((target("avx512f,avx2,fma"))) static void Predict(const float* xp,
                                                                  const float* hp, size_t n,
                                                                  float* s, float* x2) {
    __m512 s01 = _mm512_setzero_ps(), s23 = s01, q01 = s01, q23 = s01;
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
      const __m512 x01 = _mm512_loadu_ps(xp + k);
      const __m512 x23 = _mm512_loadu_ps(xp + k + 16);
      s01 = _mm512_fmadd_ps(_mm512_loadu_ps(hp + k), x01, s01);
      s23 = _mm512_fmadd_ps(_mm512_loadu_ps(hp + k + 16), x23, s23);
      q01 = _mm512_fmadd_ps(x01, x01, q01);
      q23 = _mm512_fmadd_ps(x23, x23, q23);
    }
    // With 100 taps, 96 are done and 4 remain, so no eight-tap step follows and the registers can
    // be summed as they are. With 112 taps, 16 remain and the code after this branch takes them in
    // two steps.
    if (k + 8 > n) {
      float s_tail = 0.f, x2_tail = 0.f;
      for (; k < n; ++k) {
        s_tail += hp[k] * xp[k];
        x2_tail += xp[k] * xp[k];
      }
      *s = SumHalves(s01, s23) + s_tail;
      *x2 = SumHalves(q01, q23) + x2_tail;
      return;
    }
    // Eight taps or more left over: the eight-lane kernel's first
    // accumulators take them.
    __m256 s0 = Low8(s01), q0 = Low8(q01);
    for (; k + 8 <= n; k += 8) {
      const __m256 x_k = _mm256_loadu_ps(xp + k);
      s0 = _mm256_fmadd_ps(_mm256_loadu_ps(hp + k), x_k, s0);
      q0 = _mm256_fmadd_ps(x_k, x_k, q0);
    }
    float s_tail = 0.f, x2_tail = 0.f;
    for (; k < n; ++k) {
      s_tail += hp[k] * xp[k];
      x2_tail += xp[k] * xp[k];
    }
    *s = HorizontalSum8(_mm256_add_ps(_mm256_add_ps(s0, High8(s01)),
                                      _mm256_add_ps(Low8(s23), High8(s23)))) +
         s_tail;
    *x2 = HorizontalSum8(_mm256_add_ps(_mm256_add_ps(q0, High8(q01)),
                                       _mm256_add_ps(Low8(q23), High8(q23)))) +
          x2_tail;
  }
  __attribute__((target("avx512f,avx2,fma"))) static float UpdateAndPredict(float alpha,
                                                                            const float* xi,
                                                                            float* hp, size_t n) {
    float s;
    UpdateAndPredictOne(alpha, xi, hp, n, &s);
    return s;
  }
  // Does for two filters of equal length what UpdateAndPredict does for one, in a shared loop.
  // Neither filter's sums or taps enter the other's, so each result equals that of a separate
  // call; the two tap arrays must not overlap.
  __attribute__((target("avx512f,avx2,fma"))) static void UpdateAndPredictPair(
      float alpha_a, const float* xi_a, float* hp_a, float alpha_b, const float* xi_b,
      float* hp_b, size_t n, float* s_a, float* s_b) {
    const float* xn_a = xi_a - 1;
    const float* xn_b = xi_b - 1;
    const __m512 alpha16_a = _mm512_set1_ps(alpha_a);
    const __m512 alpha16_b = _mm512_set1_ps(alpha_b);
    __m512 a01 = _mm512_setzero_ps(), a23 = a01, b01 = a01, b23 = a01;
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
      const __m512 ha01 =
          _mm512_fmadd_ps(alpha16_a, _mm512_loadu_ps(xi_a + k), _mm512_loadu_ps(hp_a + k));
      const __m512 ha23 = _mm512_fmadd_ps(alpha16_a, _mm512_loadu_ps(xi_a + k + 16),
                                          _mm512_loadu_ps(hp_a + k + 16));
      _mm512_storeu_ps(hp_a + k, ha01);
      _mm512_storeu_ps(hp_a + k + 16, ha23);
      a01 = _mm512_fmadd_ps(ha01, _mm512_loadu_ps(xn_a + k), a01);
      a23 = _mm512_fmadd_ps(ha23, _mm512_loadu_ps(xn_a + k + 16), a23);
      const __m512 hb01 =
          _mm512_fmadd_ps(alpha16_b, _mm512_loadu_ps(xi_b + k), _mm512_loadu_ps(hp_b + k));
      const __m512 hb23 = _mm512_fmadd_ps(alpha16_b, _mm512_loadu_ps(xi_b + k + 16),
                                          _mm512_loadu_ps(hp_b + k + 16));
      _mm512_storeu_ps(hp_b + k, hb01);
      _mm512_storeu_ps(hp_b + k + 16, hb23);
      b01 = _mm512_fmadd_ps(hb01, _mm512_loadu_ps(xn_b + k), b01);
      b23 = _mm512_fmadd_ps(hb23, _mm512_loadu_ps(xn_b + k + 16), b23);
    }
    if (k < n) {
      // A length that is not a multiple of 32: each filter's rest as the
      // single kernel does it, from the accumulators so far.
      FinishUpdateAndPredict(alpha_a, xi_a, hp_a, n, k, a01, a23, s_a);
      FinishUpdateAndPredict(alpha_b, xi_b, hp_b, n, k, b01, b23, s_b);
      return;
    }
    *s_a = SumHalves(a01, a23);
    *s_b = SumHalves(b01, b23);
  }
  __attribute__((target("avx512f,avx2,fma"))) static void Update(float alpha, const float* xi,
                                                                 float* hp, size_t n) {
    const __m512 alpha16 = _mm512_set1_ps(alpha);
    size_t k = 0;
    // Each multiple of 16 is also one of 8, so the taps taken here are among those the eight-lane
    // kernel fuses. With 61 taps, 48 go here, 8 in the next loop and 5 singly.
    for (; k + 16 <= n; k += 16) {
      _mm512_storeu_ps(hp + k,
                       _mm512_fmadd_ps(alpha16, _mm512_loadu_ps(xi + k), _mm512_loadu_ps(hp + k)));
    }
    // The eight-lane kernel fuses every tap below the last multiple of 8,
    // and only those.
    for (; k + 8 <= n; k += 8) {
      _mm256_storeu_ps(hp + k, _mm256_fmadd_ps(_mm256_set1_ps(alpha), _mm256_loadu_ps(xi + k),
                                               _mm256_loadu_ps(hp + k)));
    }
    for (; k < n; ++k) hp[k] += alpha * xi[k];
  }

 private:
  __attribute__((target("avx512f,avx2,fma"))) static void UpdateAndPredictOne(
      float alpha, const float* xi, float* hp, size_t n, float* s) {
    const float* xn = xi - 1;
    const __m512 alpha16 = _mm512_set1_ps(alpha);
    __m512 s01 = _mm512_setzero_ps(), s23 = s01;
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
      const __m512 h01 = _mm512_fmadd_ps(alpha16, _mm512_loadu_ps(xi + k), _mm512_loadu_ps(hp + k));
      const __m512 h23 =
          _mm512_fmadd_ps(alpha16, _mm512_loadu_ps(xi + k + 16), _mm512_loadu_ps(hp + k + 16));
      _mm512_storeu_ps(hp + k, h01);
      _mm512_storeu_ps(hp + k + 16, h23);
      s01 = _mm512_fmadd_ps(h01, _mm512_loadu_ps(xn + k), s01);
      s23 = _mm512_fmadd_ps(h23, _mm512_loadu_ps(xn + k + 16), s23);
    }
    if (k < n) {
      FinishUpdateAndPredict(alpha, xi, hp, n, k, s01, s23, s);
      return;
    }
    *s = SumHalves(s01, s23);
  }
  // The eight-tap steps and the single taps after the last 32 taps, into
  // the first eight-lane accumulator as UpdateAndPredictAvx2 takes them.
  __attribute__((target("avx512f,avx2,fma"))) static void FinishUpdateAndPredict(
      float alpha, const float* xi, float* hp, size_t n, size_t k, __m512 s01, __m512 s23,
      float* s) {
    const float* xn = xi - 1;
    const __m256 alpha8 = _mm256_set1_ps(alpha);
    // Only this half still grows; the high half of s01 and both halves of s23 enter the final sum
    // as they came in.
    __m256 s0 = Low8(s01);
    for (; k + 8 <= n; k += 8) {
      const __m256 h_k = _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k), _mm256_loadu_ps(hp + k));
      _mm256_storeu_ps(hp + k, h_k);
      s0 = _mm256_fmadd_ps(h_k, _mm256_loadu_ps(xn + k), s0);
    }
    float s_tail = 0.f;
    for (; k < n; ++k) {
      hp[k] += alpha * xi[k];
      s_tail += hp[k] * xn[k];
    }
    *s = HorizontalSum8(_mm256_add_ps(_mm256_add_ps(s0, High8(s01)),
                                      _mm256_add_ps(Low8(s23), High8(s23)))) +
         s_tail;
  }
};

// One filter's walk through a sub-block in the sixteen-lane core: where its
// render lies, its taps, and its running prediction and energy.
struct Walk {
  // Points into the ring or into the scratch, neither of which the walk owns, so it is good for
  // one core call only.
  const float* walked;
  float* hp;
  // Before sample i is decided on, s holds its prediction by the taps as sample i - 1 left them,
  // and x2_sum the energy of its window.
  float s;
  float x2_sum;
  bool* filters_updated;
  float* error_sum;
};

// The render walked over, oldest ring index first (sample i reads
// walked[n - 1 - i + k] for tap k, the ring's x_start_index - i + k): the
// ring itself where the walk does not cross its end, else its two runs
// copied into scratch. False where the walk cannot be made (the plain core
// takes the filter then).
bool StartWalk(size_t x_start_index, kivocore::span<const float> x, size_t n,
               kivocore::span<float> h, kivocore::span<float> scratch, Walk* w) {
  const size_t x_size = x.size();
  // With 8 taps and 4 samples the walk is 11 long: sample 0 reads walked[3] to walked[10], sample
  // 3 reads walked[0] to walked[7].
  const size_t walk = h.size() + n - 1;
  if (walk > x_size || scratch.size() < walk) return false;
  // Adding x_size first keeps the unsigned difference from wrapping below zero. In a ring of 20
  // with start 2 and 4 samples, first is (2 + 20 - 3) % 20 = 19.
  const size_t first = (x_start_index + x_size - (n - 1)) % x_size;
  w->walked = x.data() + first;
  if (first + walk > x_size) {
    // In that ring of 20, with 8 taps, run1 is 1: entry 19 is copied first and entries 0 to 9
    // after it, which makes the 11 samples contiguous.
    const size_t run1 = x_size - first;
    std::copy(x.begin() + first, x.end(), scratch.begin());
    std::copy(x.begin(), x.begin() + (walk - run1), scratch.begin() + run1);
    w->walked = scratch.data();
  }
  w->hp = h.data();
  return true;
}

// What sample i of a walk does next, the eight-lane core's decision.
enum class Step { kUpdateAndPredict, kUpdateOnly, kPredict, kNothing };

// Besides choosing the step it books the sample's error, and when the filter adapts it sets the
// updated flag and writes alpha; otherwise alpha is left as it was. It must therefore run exactly
// once per sample and walk.
Step Decide(float x2_sum_threshold, float smoothing, float y_i, bool last, Walk* w, float* alpha) {
  const float e = y_i - w->s;
  (*w->error_sum) += e * e;
  if (w->x2_sum > x2_sum_threshold && !Saturated(y_i)) {
    *alpha = smoothing * e / w->x2_sum;
    *w->filters_updated = true;
    // After the last sample there is nothing left to predict, and the window one lower would begin
    // before the walk.
    return last ? Step::kUpdateOnly : Step::kUpdateAndPredict;
  }
  return last ? Step::kNothing : Step::kPredict;
}

// One or two walks through the sub-block y, sample by sample, each as
// MatchedFilterCore_AVX2 walks: two that both adapt and predict take their
// passes together.
template <typename Lanes>
void RunWalks(Walk* walks, size_t count, float x2_sum_threshold, float smoothing,
              kivocore::span<const float> y, size_t h_size) {
  const size_t n = y.size();
  for (size_t f = 0; f < count; ++f) {
    // Sample 0's window lies highest in the walk; this pass gives it the prediction and energy
    // that later samples get from the step before them.
    Lanes::Predict(walks[f].walked + n - 1, walks[f].hp, h_size, &walks[f].s, &walks[f].x2_sum);
  }
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    Step steps[2];
    float alphas[2] = {0.f, 0.f};
    const float* xis[2];
    for (size_t f = 0; f < count; ++f) {
      xis[f] = walks[f].walked + (n - 1 - i);
      // Both walks are decided before either is advanced, as only then is it known whether they
      // can share a pass.
      steps[f] = Decide(x2_sum_threshold, smoothing, y[i], last, &walks[f], &alphas[f]);
    }
    if (count == 2 && steps[0] == Step::kUpdateAndPredict &&
        steps[1] == Step::kUpdateAndPredict) {
      Lanes::UpdateAndPredictPair(alphas[0], xis[0], walks[0].hp, alphas[1], xis[1], walks[1].hp,
                                  h_size, &walks[0].s, &walks[1].s);
      for (size_t f = 0; f < 2; ++f) {
        const float* xi = xis[f];
        // Slides the energy instead of summing it again: from the window (3, 4, 5) to (2, 3, 4) it
        // goes 50 + 4 - 25 = 29. Rounding carried along this way ends with the sub-block, since
        // the next one begins with a full Predict.
        walks[f].x2_sum += xi[-1] * xi[-1] - xi[h_size - 1] * xi[h_size - 1];
      }
      continue;
    }
    // Reached when there is a single walk, when the two take different steps, or when neither both
    // updates and predicts; each walk then advances on its own.
    for (size_t f = 0; f < count; ++f) {
      Walk& w = walks[f];
      const float* xi = xis[f];
      switch (steps[f]) {
        case Step::kUpdateOnly:
          Lanes::Update(alphas[f], xi, w.hp, h_size);
          break;
        case Step::kUpdateAndPredict:
          w.s = Lanes::UpdateAndPredict(alphas[f], xi, w.hp, h_size);
          // The next window gains xi[-1] and loses xi[h_size - 1].
          w.x2_sum += xi[-1] * xi[-1] - xi[h_size - 1] * xi[h_size - 1];
          break;
        case Step::kPredict:
          // The taps stay as they are, but the next sample still needs its prediction. The energy
          // is summed anew here rather than slid.
          Lanes::Predict(xi - 1, w.hp, h_size, &w.s, &w.x2_sum);
          break;
        case Step::kNothing:
          break;
      }
    }
  }
}

}  // namespace

// The largest square first, eight lanes at a time in four running maxima,
// then the first tap that has it: the same squares as the plain scan, so the
// same tap.
__attribute__((target("avx2,fma"))) size_t PeakTap_AVX2(kivocore::span<const float> h) {
  const size_t n = h.size();
  const float* hp = h.data();
  // Starts below any square, like the plain scan, so a filter of zeros still yields a largest
  // value of 0 and tap 0.
  __m256 m0 = _mm256_set1_ps(-1.f), m1 = m0, m2 = m0, m3 = m0;
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256 h0 = _mm256_loadu_ps(hp + k);
    const __m256 h1 = _mm256_loadu_ps(hp + k + 8);
    const __m256 h2 = _mm256_loadu_ps(hp + k + 16);
    const __m256 h3 = _mm256_loadu_ps(hp + k + 24);
    m0 = _mm256_max_ps(m0, _mm256_mul_ps(h0, h0));
    m1 = _mm256_max_ps(m1, _mm256_mul_ps(h1, h1));
    m2 = _mm256_max_ps(m2, _mm256_mul_ps(h2, h2));
    m3 = _mm256_max_ps(m3, _mm256_mul_ps(h3, h3));
  }
  for (; k + 8 <= n; k += 8) {
    const __m256 h_k = _mm256_loadu_ps(hp + k);
    m0 = _mm256_max_ps(m0, _mm256_mul_ps(h_k, h_k));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3)));
  float largest = -1.f;
  for (float v : lanes) largest = std::max(largest, v);
  // k still stands where the vector loops stopped, so only the last taps, at most seven, are
  // squared here.
  for (; k < n; ++k) largest = std::max(largest, hp[k] * hp[k]);
  const __m256 target = _mm256_set1_ps(largest);
  k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 h_k = _mm256_loadu_ps(hp + k);
    // The comparison can be exact because the same taps are squared again in the same way, giving
    // the same bits as the maximum.
    const int hits =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(h_k, h_k), target, _CMP_EQ_OQ));
    // Bit j of hits stands for lane j, so the lowest set bit is the first tap: hits of 36 (bits 2
    // and 5) give tap k + 2, as the plain scan's rule for ties demands.
    if (hits != 0) return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  for (; k < n; ++k) {
    if (hp[k] * hp[k] == largest) return k;
  }
  // Only a non-finite tap gets here; the plain scan decides then.
  return PeakTap(h);
}

// Where the plain core goes over the taps twice for a sample it adapts on, this one goes once: the
// pass that applies sample i's update also predicts sample i + 1. That needs the render of the
// whole sub-block in one run, hence the scratch, which must hold h.size() + y.size() - 1 samples
// for a walk that crosses the ring's end.
__attribute__((target("avx2,fma"))) void MatchedFilterCore_AVX2(
    size_t x_start_index, float x2_sum_threshold, float smoothing, kivocore::span<const float> x,
    kivocore::span<const float> y, kivocore::span<float> h, kivocore::span<float> scratch,
    bool* filters_updated, float* error_sum) {
  const size_t n = y.size();
  const size_t h_size = h.size();
  const size_t x_size = x.size();
  // Without samples there is nothing to adapt on, and n - 1 below would wrap.
  if (n == 0) return;
  const size_t walk = h_size + n - 1;
  // The render walked over, oldest ring index first: sample i reads
  // scratch[n - 1 - i + k] for tap k, which is the ring's x_start_index - i + k.
  if (walk > x_size || scratch.size() < walk) {
    // Also taken when the scratch is too short though the ring would not have needed copying.
    // Nothing has been changed by then, so the plain core starts from the same taps and sums.
    MatchedFilterCore(x_start_index, x2_sum_threshold, smoothing, x, y, h, filters_updated,
                      error_sum);
    return;
  }
  // Where the walk does not cross the ring's end, the ring itself is that
  // run.
  const size_t first = (x_start_index + x_size - (n - 1)) % x_size;
  const float* walked = x.data() + first;
  if (first + walk > x_size) {
    const size_t run1 = x_size - first;
    std::copy(x.begin() + first, x.end(), scratch.begin());
    std::copy(x.begin(), x.begin() + (walk - run1), scratch.begin() + run1);
    walked = scratch.data();
  }

  float* hp = h.data();
  const size_t n8 = h_size & ~static_cast<size_t>(7);
  float s = 0.f, x2_sum = 0.f;
  PredictAvx2(walked + n - 1, hp, h_size, &s, &x2_sum);
  // On entry to each round s and x2_sum belong to sample i; every branch that is followed by
  // another round has to renew both for sample i + 1.
  for (size_t i = 0; i < n; ++i) {
    const float* xi = walked + (n - 1 - i);
    const bool last = i + 1 == n;
    const float e = y[i] - s;
    (*error_sum) += e * e;
    if (x2_sum > x2_sum_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      *filters_updated = true;
      // The last sample only updates. A prediction would be for a sample outside this sub-block,
      // and xi - 1 would point before the walk.
      if (last) {
        const __m256 alpha8 = _mm256_set1_ps(alpha);
        for (size_t k = 0; k < n8; k += 8) {
          _mm256_storeu_ps(hp + k,
                           _mm256_fmadd_ps(alpha8, _mm256_loadu_ps(xi + k), _mm256_loadu_ps(hp + k)));
        }
        for (size_t k = n8; k < h_size; ++k) hp[k] += alpha * xi[k];
        break;
      }
      // This sample's update and the next sample's prediction in one pass:
      // the next window is this one a sample later in time (one lower).
      s = UpdateAndPredictAvx2(alpha, xi, xi - 1, hp, h_size);
      // The next window gains xi[-1] and loses xi[h_size - 1].
      x2_sum += xi[-1] * xi[-1] - xi[h_size - 1] * xi[h_size - 1];
    } else if (!last) {
      // Too little render energy or a saturated sample: the taps are left alone and only the
      // window moves on.
      PredictAvx2(xi - 1, hp, h_size, &s, &x2_sum);
    }
  }
}

// One filter through RunWalks. The instructions beyond the baseline sit in the kernels, so the
// caller has to have checked that the processor has AVX-512 before calling.
void MatchedFilterCore_AVX512(size_t x_start_index, float x2_sum_threshold, float smoothing,
                              kivocore::span<const float> x, kivocore::span<const float> y,
                              kivocore::span<float> h, kivocore::span<float> scratch,
                              bool* filters_updated, float* error_sum) {
  if (y.empty()) return;
  Walk walk{nullptr, nullptr, 0.f, 0.f, filters_updated, error_sum};
  if (!StartWalk(x_start_index, x, y.size(), h, scratch, &walk)) {
    MatchedFilterCore(x_start_index, x2_sum_threshold, smoothing, x, y, h, filters_updated,
                      error_sum);
    return;
  }
  RunWalks<Avx512Lanes>(&walk, 1, x2_sum_threshold, smoothing, y, h.size());
}

// Gives each filter the result MatchedFilterCore_AVX512 would give it alone. The two scratch spans
// must be separate: both walks stay in use through the whole sub-block, and a shared span would
// have the second copy overwrite the first.
void MatchedFilterCorePair_AVX512(const size_t x_start_index[2], float x2_sum_threshold,
                                  float smoothing, kivocore::span<const float> x,
                                  kivocore::span<const float> y, const kivocore::span<float> h[2],
                                  const kivocore::span<float> scratch[2],
                                  bool* const filters_updated[2], float* const error_sum[2]) {
  Walk walks[2];
  // One tap count drives both filters in the shared loop, so unequal lengths go to the single
  // core.
  bool ready = !y.empty() && h[1].size() == h[0].size();
  for (size_t f = 0; f < 2 && ready; ++f) {
    walks[f] = Walk{nullptr, nullptr, 0.f, 0.f, filters_updated[f], error_sum[f]};
    ready = StartWalk(x_start_index[f], x, y.size(), h[f], scratch[f], &walks[f]);
  }
  // StartWalk writes to the walk and the scratch but not to taps, flags or error sums, so both
  // filters can begin again here even if the first walk had been set up.
  if (!ready) {
    for (size_t f = 0; f < 2; ++f) {
      MatchedFilterCore_AVX512(x_start_index[f], x2_sum_threshold, smoothing, x, y, h[f],
                               scratch[f], filters_updated[f], error_sum[f]);
    }
    return;
  }
  RunWalks<Avx512Lanes>(walks, 2, x2_sum_threshold, smoothing, y, h[0].size());
}

// The running maxima of PeakTap_AVX2 two to a register, so that even with
// non-finite taps (where the order of the maxima matters) the answer is the
// same.
__attribute__((target("avx512f,avx2,fma"))) size_t PeakTap_AVX512(kivocore::span<const float> h) {
  const size_t n = h.size();
  const float* hp = h.data();
  __m512 m01 = _mm512_set1_ps(-1.f), m23 = m01;
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m512 h01 = _mm512_loadu_ps(hp + k);
    const __m512 h23 = _mm512_loadu_ps(hp + k + 16);
    // vmaxps through its masked form with every lane set: the plain form's
    // masked-off operand is left undefined, which the compiler reports.
    m01 = _mm512_mask_max_ps(m01, 0xFFFF, m01, _mm512_mul_ps(h01, h01));
    m23 = _mm512_mask_max_ps(m23, 0xFFFF, m23, _mm512_mul_ps(h23, h23));
  }
  // The low half of m01 is the eight-lane version's first maximum, and like there it alone takes
  // the eight-tap steps.
  __m256 m0 = Low8(m01);
  for (; k + 8 <= n; k += 8) {
    const __m256 h_k = _mm256_loadu_ps(hp + k);
    m0 = _mm256_max_ps(m0, _mm256_mul_ps(h_k, h_k));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_max_ps(_mm256_max_ps(m0, High8(m01)),
                                       _mm256_max_ps(Low8(m23), High8(m23))));
  float largest = -1.f;
  for (float v : lanes) largest = std::max(largest, v);
  for (; k < n; ++k) largest = std::max(largest, hp[k] * hp[k]);
  const __m512 target = _mm512_set1_ps(largest);
  k = 0;
  // Searching sixteen at a time, with up to fifteen single taps after it, finds the same first
  // match as steps of eight, since both go upward through the taps.
  for (; k + 16 <= n; k += 16) {
    const __m512 h_k = _mm512_loadu_ps(hp + k);
    const unsigned hits = _mm512_cmp_ps_mask(_mm512_mul_ps(h_k, h_k), target, _CMP_EQ_OQ);
    if (hits != 0) return k + static_cast<size_t>(__builtin_ctz(hits));
  }
  for (; k < n; ++k) {
    if (hp[k] * hp[k] == largest) return k;
  }
  // Only a non-finite tap gets here; the plain scan decides then.
  return PeakTap(h);
}
#endif

}  // namespace aec3

// At least one filter is made, whatever number is asked for. With sub-blocks of 16, a window of 32
// and a shift of 24, a filter has 512 taps and filter 1 covers the lags 384 to 895, overlapping
// filter 0 by 128. Each half of the scratch then holds 528 samples, enough for a walk of 512 + 16
// - 1 = 527; the second half is for the second filter of a pair.
MatchedFilter::MatchedFilter(int32_t optimization, size_t sub_block_size,
                             size_t window_size_sub_blocks, int num_matched_filters,
                             size_t alignment_shift_sub_blocks, float excitation_limit,
                             float smoothing, float matching_filter_threshold, size_t lookahead)
    : optimization_(optimization),
#if defined(__x86_64__) || defined(__i386__)
      avx512_(optimization == kAec3OptimizationAvx2 && kivocore::cpuFeatures().avx512f),
#else
      avx512_(false),
#endif
      sub_block_size_(sub_block_size),
      lookahead_(lookahead),
      filter_intra_lag_shift_(alignment_shift_sub_blocks * sub_block_size),
      filters_(static_cast<size_t>(std::max(num_matched_filters, 1)),
               std::vector<float>(window_size_sub_blocks * sub_block_size, 0.f)),
      lag_estimates_(filters_.size()),
      scratch_(2 * (window_size_sub_blocks * sub_block_size + sub_block_size), 0.f),
      excitation_limit_(excitation_limit),
      smoothing_(smoothing),
      matching_filter_threshold_(matching_filter_threshold) {
  assert(sub_block_size_ > 0 && window_size_sub_blocks > 0);
}

// The scratch needs no clearing, as a walk reads from it only what it has just copied there.
void MatchedFilter::Reset() {
  for (auto& f : filters_) std::fill(f.begin(), f.end(), 0.f);
  for (auto& l : lag_estimates_) l = LagEstimate();
  round_robin_ = 0;
}

// With a valid focus_filter, two filters adapt per call: that one and another, taken in turn. The
// rest keep their taps and their last estimate, marked as not updated. Without a focus all of them
// adapt.
void MatchedFilter::Update(const DecimatedRenderRing& render_buffer,
                           kivocore::span<const float> capture, size_t focus_filter) {
  assert(capture.size() == sub_block_size_);
  // The scratch is sized for one sub-block, so a longer capture is cut to that even where the
  // assert is compiled out.
  const kivocore::span<const float> y = capture.first(std::min(capture.size(), sub_block_size_));
  const kivocore::span<const float> x = render_buffer.buffer;
  const size_t filter_length = filters_[0].size();
  // The window's energy must exceed that of a render with a constant magnitude of
  // excitation_limit_: 512 taps and a limit of 10 make 51200.
  const float x2_sum_threshold = filter_length * excitation_limit_ * excitation_limit_;

  // The capture energy every filter's prediction is measured against.
  float anchor = 0.f;
  for (float v : y) anchor += v * v;

  size_t other = filters_.size();
  if (focus_filter < filters_.size() && filters_.size() > 1) {
    // With 5 filters and focus 2 the other one goes 1, 3, 4, 0, 1. One extra step is enough to get
    // past the focus, as there are at least two filters here.
    round_robin_ = (round_robin_ + 1) % filters_.size();
    if (round_robin_ == focus_filter) round_robin_ = (round_robin_ + 1) % filters_.size();
    other = round_robin_;
  } else {
    // A focus out of range, or on the only filter there is, counts as none, so the loop below has
    // a single value to test for.
    focus_filter = kNoFocus;
  }

  // A filter's lag estimate from its adapted taps.
  auto estimate = [&](size_t n, size_t alignment_shift, float error_sum, bool filters_updated) {
#if defined(__x86_64__) || defined(__i386__)
    const size_t peak = avx512_ ? aec3::PeakTap_AVX512(filters_[n])
                        : optimization_ == kAec3OptimizationAvx2 ? aec3::PeakTap_AVX2(filters_[n])
                                                                 : aec3::PeakTap(filters_[n]);
#else
    const size_t peak = aec3::PeakTap(filters_[n]);
#endif

    // The first value is the capture energy the prediction removed, negative when it made things
    // worse. A peak counts as reliable only away from the window's ends (tap 3 to 501 of 512) and
    // with the error below the set share of the capture energy; a silent capture has none to be
    // below. The lag adds the filter's own shift: tap 100 of a filter shifted by 384 is lag 484.
    lag_estimates_[n] = LagEstimate(
        anchor - error_sum,
        peak > 2 && peak + 10 < filter_length && error_sum < matching_filter_threshold_ * anchor,
        peak + alignment_shift, filters_updated);
  };

#if defined(__x86_64__) || defined(__i386__)
  // The sixteen-lane core takes the adapting filters two at a time; one
  // left over waits here for a partner. (Two at a time pays on sixteen
  // lanes only: on eight the two filters' passes fill the units already.)
  size_t held = kNoFocus, held_start = 0, held_shift = 0;
#endif
  size_t alignment_shift = 0;
  // The shift advances in the loop header so that filters passed over with continue still count
  // toward the next one's lag.
  for (size_t n = 0; n < filters_.size(); ++n, alignment_shift += filter_intra_lag_shift_) {
    if (focus_filter != kNoFocus && n != focus_filter && n != other) {
      // Only the flag is cleared. The lag and accuracy of the filter's last turn stay readable,
      // and LagAggregator gives no vote to an estimate that is not updated.
      lag_estimates_[n].updated = false;
      continue;
    }
    float error_sum = 0.f;
    bool filters_updated = false;
    // The start for the first capture sample of the sub-block; the core moves one index down per
    // sample. With a shift of 384, 16 samples and no lookahead the offset is 399, and the last
    // sample is reached at 384. It is computed in signed arithmetic because the lookahead can make
    // it negative.
    const int offset = static_cast<int>(alignment_shift + sub_block_size_ - 1) -
                       static_cast<int>(lookahead_);
    const size_t x_start_index = static_cast<size_t>(
        render_buffer.OffsetIndex(render_buffer.read, offset % render_buffer.size));
#if defined(__x86_64__) || defined(__i386__)
    if (optimization_ == kAec3OptimizationAvx2 && !avx512_) {
      aec3::MatchedFilterCore_AVX2(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                                   kivocore::span<float>(scratch_.data(), scratch_.size() / 2),
                                   &filters_updated, &error_sum);
    } else if (optimization_ == kAec3OptimizationAvx2) {
      if (held == kNoFocus) {
        // The filter's start and shift are kept with it, since both will have moved on when its
        // partner arrives. Its estimate is not written until then, or until after the loop.
        held = n;
        held_start = x_start_index;
        held_shift = alignment_shift;
        continue;
      }
      const size_t half = scratch_.size() / 2;
      const size_t starts[2] = {held_start, x_start_index};
      const kivocore::span<float> h[2] = {filters_[held], filters_[n]};
      const kivocore::span<float> scratch[2] = {kivocore::span<float>(scratch_.data(), half),
                                                kivocore::span<float>(scratch_.data() + half, half)};
      // The held filter gets its own sum and flag; error_sum and filters_updated belong to filter
      // n, whose estimate is made at the end of this round.
      float held_error_sum = 0.f;
      bool held_updated = false;
      bool* const updated[2] = {&held_updated, &filters_updated};
      float* const error_sums[2] = {&held_error_sum, &error_sum};
      aec3::MatchedFilterCorePair_AVX512(starts, x2_sum_threshold, smoothing_, x, y, h, scratch,
                                         updated, error_sums);
      estimate(held, held_shift, held_error_sum, held_updated);
      held = kNoFocus;
    } else
#endif
#if defined(__SSE2__)
        if (optimization_ == kAec3OptimizationSse2) {
      aec3::MatchedFilterCore_SSE2(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                                   &filters_updated, &error_sum);
    } else {
      aec3::MatchedFilterCore(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                              &filters_updated, &error_sum);
    }
#else
    // On x86 without SSE2 this call is the body of the else above; on other processors it stands
    // alone and runs for each adapting filter.
    aec3::MatchedFilterCore(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                            &filters_updated, &error_sum);
#endif
    estimate(n, alignment_shift, error_sum, filters_updated);
  }
#if defined(__x86_64__) || defined(__i386__)
  // An odd number of adapting filters leaves one without a partner: of 5, filters 0 and 1 and
  // filters 2 and 3 went in pairs and filter 4 is run here. With a focus two adapt, so nothing is
  // left over.
  if (held != kNoFocus) {
    float error_sum = 0.f;
    bool filters_updated = false;
    aec3::MatchedFilterCore_AVX512(held_start, x2_sum_threshold, smoothing_, x, y, filters_[held],
                                   kivocore::span<float>(scratch_.data(), scratch_.size() / 2),
                                   &filters_updated, &error_sum);
    estimate(held, held_shift, error_sum, filters_updated);
  }
#endif
}

}  // namespace webrtcimported
