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

namespace webrtcimported {
namespace aec3 {
namespace {

// Capture samples at or beyond this magnitude do not adapt the filters.
constexpr float kSaturationLimit = 32000.f;

bool Saturated(float y) { return y >= kSaturationLimit || y <= -kSaturationLimit; }

}  // namespace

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
    const float e = y[i] - s;
    (*error_sum) += e * e;
    if (x2_sum > x2_sum_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      x_index = x_start_index;
      for (size_t k = 0; k < h_size; ++k) {
        h[k] += alpha * x[x_index];
        x_index = x_index < x_size - 1 ? x_index + 1 : 0;
      }
      *filters_updated = true;
    }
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

void MatchedFilterCore_SSE2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* filters_updated, float* error_sum) {
  const size_t x_size = x.size();
  const size_t h_size = h.size();
  for (size_t i = 0; i < y.size(); ++i) {
    // The walk over the ring, cut at its end into two contiguous runs.
    const size_t run1 = std::min(h_size, x_size - x_start_index);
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

}  // namespace

// The largest square first, eight lanes at a time in four running maxima,
// then the first tap that has it: the same squares as the plain scan, so the
// same tap.
__attribute__((target("avx2,fma"))) size_t PeakTap_AVX2(kivocore::span<const float> h) {
  const size_t n = h.size();
  const float* hp = h.data();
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
  for (; k < n; ++k) largest = std::max(largest, hp[k] * hp[k]);
  const __m256 target = _mm256_set1_ps(largest);
  k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 h_k = _mm256_loadu_ps(hp + k);
    const int hits =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(h_k, h_k), target, _CMP_EQ_OQ));
    if (hits != 0) return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  for (; k < n; ++k) {
    if (hp[k] * hp[k] == largest) return k;
  }
  // Only a non-finite tap gets here; the plain scan decides then.
  return PeakTap(h);
}

__attribute__((target("avx2,fma"))) void MatchedFilterCore_AVX2(
    size_t x_start_index, float x2_sum_threshold, float smoothing, kivocore::span<const float> x,
    kivocore::span<const float> y, kivocore::span<float> h, kivocore::span<float> scratch,
    bool* filters_updated, float* error_sum) {
  const size_t n = y.size();
  const size_t h_size = h.size();
  const size_t x_size = x.size();
  if (n == 0) return;
  const size_t walk = h_size + n - 1;
  // The render walked over, oldest ring index first: sample i reads
  // scratch[n - 1 - i + k] for tap k, which is the ring's x_start_index - i + k.
  if (walk > x_size || scratch.size() < walk) {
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
  for (size_t i = 0; i < n; ++i) {
    const float* xi = walked + (n - 1 - i);
    const bool last = i + 1 == n;
    const float e = y[i] - s;
    (*error_sum) += e * e;
    if (x2_sum > x2_sum_threshold && !Saturated(y[i])) {
      const float alpha = smoothing * e / x2_sum;
      *filters_updated = true;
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
      PredictAvx2(xi - 1, hp, h_size, &s, &x2_sum);
    }
  }
}
#endif

}  // namespace aec3

MatchedFilter::MatchedFilter(int32_t optimization, size_t sub_block_size,
                             size_t window_size_sub_blocks, int num_matched_filters,
                             size_t alignment_shift_sub_blocks, float excitation_limit,
                             float smoothing, float matching_filter_threshold, size_t lookahead)
    : optimization_(optimization),
      sub_block_size_(sub_block_size),
      lookahead_(lookahead),
      filter_intra_lag_shift_(alignment_shift_sub_blocks * sub_block_size),
      filters_(static_cast<size_t>(std::max(num_matched_filters, 1)),
               std::vector<float>(window_size_sub_blocks * sub_block_size, 0.f)),
      lag_estimates_(filters_.size()),
      scratch_(window_size_sub_blocks * sub_block_size + sub_block_size, 0.f),
      excitation_limit_(excitation_limit),
      smoothing_(smoothing),
      matching_filter_threshold_(matching_filter_threshold) {
  assert(sub_block_size_ > 0 && window_size_sub_blocks > 0);
}

void MatchedFilter::Reset() {
  for (auto& f : filters_) std::fill(f.begin(), f.end(), 0.f);
  for (auto& l : lag_estimates_) l = LagEstimate();
  round_robin_ = 0;
}

void MatchedFilter::Update(const DecimatedRenderRing& render_buffer,
                           kivocore::span<const float> capture, size_t focus_filter) {
  assert(capture.size() == sub_block_size_);
  const kivocore::span<const float> y = capture.first(std::min(capture.size(), sub_block_size_));
  const kivocore::span<const float> x = render_buffer.buffer;
  const size_t filter_length = filters_[0].size();
  const float x2_sum_threshold = filter_length * excitation_limit_ * excitation_limit_;

  // The capture energy every filter's prediction is measured against.
  float anchor = 0.f;
  for (float v : y) anchor += v * v;

  size_t other = filters_.size();
  if (focus_filter < filters_.size() && filters_.size() > 1) {
    round_robin_ = (round_robin_ + 1) % filters_.size();
    if (round_robin_ == focus_filter) round_robin_ = (round_robin_ + 1) % filters_.size();
    other = round_robin_;
  } else {
    focus_filter = kNoFocus;
  }

  size_t alignment_shift = 0;
  for (size_t n = 0; n < filters_.size(); ++n, alignment_shift += filter_intra_lag_shift_) {
    if (focus_filter != kNoFocus && n != focus_filter && n != other) {
      lag_estimates_[n].updated = false;
      continue;
    }
    float error_sum = 0.f;
    bool filters_updated = false;
    const int offset = static_cast<int>(alignment_shift + sub_block_size_ - 1) -
                       static_cast<int>(lookahead_);
    const size_t x_start_index = static_cast<size_t>(
        render_buffer.OffsetIndex(render_buffer.read, offset % render_buffer.size));
#if defined(__x86_64__) || defined(__i386__)
    if (optimization_ == kAec3OptimizationAvx2) {
      aec3::MatchedFilterCore_AVX2(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                                   scratch_, &filters_updated, &error_sum);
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
    aec3::MatchedFilterCore(x_start_index, x2_sum_threshold, smoothing_, x, y, filters_[n],
                            &filters_updated, &error_sum);
#endif

#if defined(__x86_64__) || defined(__i386__)
    const size_t peak = optimization_ == kAec3OptimizationAvx2 ? aec3::PeakTap_AVX2(filters_[n])
                                                               : aec3::PeakTap(filters_[n]);
#else
    const size_t peak = aec3::PeakTap(filters_[n]);
#endif

    lag_estimates_[n] = LagEstimate(
        anchor - error_sum,
        peak > 2 && peak + 10 < filter_length && error_sum < matching_filter_threshold_ * anchor,
        peak + alignment_shift, filters_updated);
  }
}

}  // namespace webrtcimported
