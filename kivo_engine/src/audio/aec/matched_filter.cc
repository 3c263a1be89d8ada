/*
 * Searches for the echo delay by letting a bank of adaptive filters learn to predict the capture
 * from different stretches of the render ring. Update runs each filter through one of three
 * interchangeable cores, chosen once at construction, then takes the tap with the largest square
 * as that filter's lag. The taps persist between calls, so an estimate sharpens over many
 * sub-blocks until Reset clears it. The cores share the same sample loop and must keep the same
 * thresholds and index stepping, or the result would depend on the processor.
 */
#include "kivo_engine/src/audio/aec/matched_filter.h"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <immintrin.h>

#include "common_util/cpu_features.h"

// Enables AVX2 and FMA for the marked functions alone, so the rest of the code still runs on
// processors without them. A marked function may be called only after CoreAvailable has confirmed
// both features.
#define KIVO_AVX2_FMA __attribute__((target("avx2,fma")))
#endif

namespace kivo {
namespace {

// The taps of one filter meet the render ring in at most two contiguous runs
// (before and after the wrap from the ring's end to its start).
struct Runs {
  size_t first_start, first_length, second_length;
};

// With start 90, length 30 and a ring of 100, the runs are 10 samples from index 90 and 20 from
// index 0. Without a wrap the second length is 0. Needs start < ring_size and length <= ring_size,
// or the runs would leave the ring or overlap.
Runs SplitRuns(size_t start, size_t length, size_t ring_size) {
  const size_t first = std::min(length, ring_size - start);
  return {start, first, length - first};
}

}  // namespace

void MatchedFilterCore(size_t x_start_index, float x2_sum_threshold, float smoothing,
                       kivocore::span<const float> x, kivocore::span<const float> y,
                       kivocore::span<float> h, bool* updated, float* error_sum) {
  const size_t ring = x.size();
  const size_t length = h.size();
  assert(length <= ring && x_start_index < ring);
  const float* xp = x.data();
  float* hp = h.data();
  for (size_t i = 0; i < y.size(); ++i) {
    const Runs runs = SplitRuns(x_start_index, length, ring);
    float energy = 0.f;
    float s = 0.f;
    for (size_t k = 0; k < runs.first_length; ++k) {
      const float v = xp[runs.first_start + k];
      energy += v * v;
      s += hp[k] * v;
    }
    for (size_t k = 0; k < runs.second_length; ++k) {
      const float v = xp[k];
      energy += v * v;
      s += hp[runs.first_length + k] * v;
    }
    // The error is taken before this sample's update, so error_sum tells how well the taps already
    // predicted the capture. Saturated samples count in it too, although they do not change the
    // taps.
    const float e = y[i] - s;
    const bool saturation = y[i] >= 32000.f || y[i] <= -32000.f;
    *error_sum += e * e;
    // Update passes a threshold that is never negative, so a passing energy is above 0 and can be
    // divided by. Dividing by it makes the step independent of level: with smoothing 0.7, an error
    // of 100 would shrink to 30 on the same samples.
    if (energy > x2_sum_threshold && !saturation) {
      const float alpha = smoothing * e / energy;
      for (size_t k = 0; k < runs.first_length; ++k) hp[k] += alpha * xp[runs.first_start + k];
      for (size_t k = 0; k < runs.second_length; ++k) hp[runs.first_length + k] += alpha * xp[k];
      *updated = true;
    }
    // Lower ring indices hold newer render samples, so the window moves back by one for each later
    // capture sample.
    x_start_index = x_start_index == 0 ? ring - 1 : x_start_index - 1;
  }
}

#if defined(__SSE2__)
namespace {

// For lanes a, b, c, d, pair starts with a + c and b + d, and the shuffle brings the second next
// to the first for the last addition.
float HorizontalSum(__m128 v) {
  const __m128 high = _mm_movehl_ps(v, v);
  const __m128 pair = _mm_add_ps(v, high);
  return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// energy and dot product of h[0 .. n) with x[0 .. n).
void Accumulate_SSE2(const float* x, const float* h, size_t n, __m128* energy, __m128* dot,
                     float* energy_tail, float* dot_tail) {
  // Handles 4 samples at a time and the rest singly: a run of 10 takes two vector steps and 2 tail
  // samples. Loads are unaligned because a run can start at any ring index.
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 xv = _mm_loadu_ps(x + k);
    *energy = _mm_add_ps(*energy, _mm_mul_ps(xv, xv));
    *dot = _mm_add_ps(*dot, _mm_mul_ps(_mm_loadu_ps(h + k), xv));
  }
  for (; k < n; ++k) {
    *energy_tail += x[k] * x[k];
    *dot_tail += h[k] * x[k];
  }
}

void Update_SSE2(const float* x, float* h, size_t n, float alpha) {
  const __m128 a = _mm_set1_ps(alpha);
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    _mm_storeu_ps(h + k, _mm_add_ps(_mm_loadu_ps(h + k), _mm_mul_ps(a, _mm_loadu_ps(x + k))));
  }
  for (; k < n; ++k) h[k] += alpha * x[k];
}

}  // namespace

void MatchedFilterCore_SSE2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* updated, float* error_sum) {
  const size_t ring = x.size();
  const size_t length = h.size();
  assert(length <= ring && x_start_index < ring);
  const float* xp = x.data();
  float* hp = h.data();
  for (size_t i = 0; i < y.size(); ++i) {
    const Runs runs = SplitRuns(x_start_index, length, ring);
    __m128 energy4 = _mm_setzero_ps();
    __m128 dot4 = _mm_setzero_ps();
    // Both runs add into the same lanes and tails, so the sums cover the whole filter wherever the
    // wrap falls.
    float energy_tail = 0.f, dot_tail = 0.f;
    Accumulate_SSE2(xp + runs.first_start, hp, runs.first_length, &energy4, &dot4, &energy_tail,
                    &dot_tail);
    Accumulate_SSE2(xp, hp + runs.first_length, runs.second_length, &energy4, &dot4, &energy_tail,
                    &dot_tail);
    const float energy = HorizontalSum(energy4) + energy_tail;
    const float s = HorizontalSum(dot4) + dot_tail;
    const float e = y[i] - s;
    const bool saturation = y[i] >= 32000.f || y[i] <= -32000.f;
    *error_sum += e * e;
    if (energy > x2_sum_threshold && !saturation) {
      const float alpha = smoothing * e / energy;
      Update_SSE2(xp + runs.first_start, hp, runs.first_length, alpha);
      Update_SSE2(xp, hp + runs.first_length, runs.second_length, alpha);
      *updated = true;
    }
    x_start_index = x_start_index == 0 ? ring - 1 : x_start_index - 1;
  }
}

namespace {

KIVO_AVX2_FMA float HorizontalSum_AVX2(__m256 v) {
  // Folds the upper four lanes onto the lower four, which leaves a sum the SSE2 helper can finish.
  return HorizontalSum(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
}

KIVO_AVX2_FMA void Accumulate_AVX2(const float* x, const float* h, size_t n, __m256* energy,
                                   __m256* dot, float* energy_tail, float* dot_tail) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 xv = _mm256_loadu_ps(x + k);
    *energy = _mm256_fmadd_ps(xv, xv, *energy);
    *dot = _mm256_fmadd_ps(_mm256_loadu_ps(h + k), xv, *dot);
  }
  for (; k < n; ++k) {
    *energy_tail += x[k] * x[k];
    *dot_tail += h[k] * x[k];
  }
}

KIVO_AVX2_FMA void Update_AVX2(const float* x, float* h, size_t n, float alpha) {
  const __m256 a = _mm256_set1_ps(alpha);
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // Fused multiply-adds round once instead of twice, so taps may differ from the other cores' in
    // the last bits.
    _mm256_storeu_ps(h + k, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + k), _mm256_loadu_ps(h + k)));
  }
  for (; k < n; ++k) h[k] += alpha * x[k];
}

}  // namespace

KIVO_AVX2_FMA void MatchedFilterCore_AVX2(size_t x_start_index, float x2_sum_threshold,
                                          float smoothing, kivocore::span<const float> x,
                                          kivocore::span<const float> y, kivocore::span<float> h,
                                          bool* updated, float* error_sum) {
  const size_t ring = x.size();
  const size_t length = h.size();
  assert(length <= ring && x_start_index < ring);
  const float* xp = x.data();
  float* hp = h.data();
  for (size_t i = 0; i < y.size(); ++i) {
    const Runs runs = SplitRuns(x_start_index, length, ring);
    __m256 energy8 = _mm256_setzero_ps();
    __m256 dot8 = _mm256_setzero_ps();
    float energy_tail = 0.f, dot_tail = 0.f;
    Accumulate_AVX2(xp + runs.first_start, hp, runs.first_length, &energy8, &dot8, &energy_tail,
                    &dot_tail);
    Accumulate_AVX2(xp, hp + runs.first_length, runs.second_length, &energy8, &dot8, &energy_tail,
                    &dot_tail);
    const float energy = HorizontalSum_AVX2(energy8) + energy_tail;
    const float s = HorizontalSum_AVX2(dot8) + dot_tail;
    const float e = y[i] - s;
    const bool saturation = y[i] >= 32000.f || y[i] <= -32000.f;
    *error_sum += e * e;
    if (energy > x2_sum_threshold && !saturation) {
      const float alpha = smoothing * e / energy;
      Update_AVX2(xp + runs.first_start, hp, runs.first_length, alpha);
      Update_AVX2(xp, hp + runs.first_length, runs.second_length, alpha);
      *updated = true;
    }
    x_start_index = x_start_index == 0 ? ring - 1 : x_start_index - 1;
  }
}
#endif

// In a build without SSE2 the vector cases vanish and default answers false, so BestCore can ask
// about them in any build.
bool MatchedFilter::CoreAvailable(Core core) {
  switch (core) {
    case Core::kPlain:
      return true;
#if defined(__SSE2__)
    case Core::kSse2:
      return true;
    case Core::kAvx2:
      return kivocore::cpuFeatures().avx2 && kivocore::cpuFeatures().fma;
#endif
    default:
      return false;
  }
}

MatchedFilter::Core MatchedFilter::BestCore() {
  if (CoreAvailable(Core::kAvx2)) return Core::kAvx2;
  if (CoreAvailable(Core::kSse2)) return Core::kSse2;
  return Core::kPlain;
}

// Update picks its core from core_ without asking again, so an unsupported request has to be
// replaced here. The length members come before filters_ in the class, since its initialiser reads
// filter_length_.
MatchedFilter::MatchedFilter(size_t sub_block_size, size_t num_filters, float excitation_limit,
                             float smoothing, float matching_filter_threshold, Core core)
    : sub_block_size_(sub_block_size),
      filter_length_(kFilterSubBlocks * sub_block_size),
      filter_intra_lag_shift_(kShiftSubBlocks * sub_block_size),
      excitation_limit_(excitation_limit),
      smoothing_(smoothing),
      matching_filter_threshold_(matching_filter_threshold),
      core_(CoreAvailable(core) ? core : Core::kPlain),
      filters_(num_filters, std::vector<float>(filter_length_, 0.f)),
      lag_estimates_(num_filters) {}

void MatchedFilter::Reset() {
  for (std::vector<float>& h : filters_) std::fill(h.begin(), h.end(), 0.f);
  for (LagEstimate& e : lag_estimates_) e = LagEstimate();
}

void MatchedFilter::Update(const DownsampledRenderBuffer& render,
                           kivocore::span<const float> capture) {
  assert(capture.size() == sub_block_size_);
  assert(filter_length_ <= static_cast<size_t>(render.size));
  const float excitation_threshold =
      static_cast<float>(filter_length_) * excitation_limit_ * excitation_limit_;

  // The capture's energy is the error sum an all-zero filter would leave, and so the yardstick for
  // every filter below.
  float anchor = 0.f;
  for (float y : capture) anchor += y * y;

  size_t alignment_shift = 0;
  for (size_t n = 0; n < filters_.size(); ++n) {
    std::vector<float>& filter = filters_[n];
    // The first capture sample pairs with the oldest one of the render sub-block, hence
    // sub_block_size_ - 1; the core then steps towards newer ones. With sub-blocks of 16, filter 1
    // starts at offset 144 + 15 from read.
    const size_t start = static_cast<size_t>(
        render.OffsetIndex(render.read, static_cast<int>(alignment_shift + sub_block_size_ - 1)));
    float error_sum = 0.f;
    bool updated = false;
#if defined(__SSE2__)
    if (core_ == Core::kAvx2) {
      MatchedFilterCore_AVX2(start, excitation_threshold, smoothing_, render.buffer, capture,
                             filter, &updated, &error_sum);
    } else if (core_ == Core::kSse2) {
      MatchedFilterCore_SSE2(start, excitation_threshold, smoothing_, render.buffer, capture,
                             filter, &updated, &error_sum);
    } else
#endif
    {
      MatchedFilterCore(start, excitation_threshold, smoothing_, render.buffer, capture, filter,
                        &updated, &error_sum);
    }

    const float* h = filter.data();
    // The strict comparison below keeps the smallest lag among equal peaks. An all-zero filter
    // yields lag 0, which the reliability test rejects.
    size_t lag = 0;
    float peak = h[0] * h[0];
    for (size_t k = 1; k < filter_length_; ++k) {
      const float p = h[k] * h[k];
      if (p > peak) {
        peak = p;
        lag = k;
      }
    }
    LagEstimate& estimate = lag_estimates_[n];
    estimate.accuracy = anchor - error_sum;
    // With sub-blocks of 16 a filter has 176 taps and accepts lags 3 to 165, as a peak at the edge
    // may belong to a neighbouring range. Filters start 144 apart, so a lag of 170 refused by
    // filter 0 sits at tap 26 of filter 1. A silent capture is never reliable, since error_sum
    // cannot fall below 0.
    estimate.reliable =
        lag > 2 && lag < filter_length_ - 10 && error_sum < matching_filter_threshold_ * anchor;
    estimate.error_ratio = anchor > 0.f ? error_sum / anchor : 0.f;
    // Adds the filter's own offset to get a lag on the common scale: tap 50 of filter 2 becomes 50
    // + 288 = 338.
    estimate.lag = lag + alignment_shift;
    estimate.updated = updated;
    alignment_shift += filter_intra_lag_shift_;
  }
}

}  // namespace kivo
