/*
 * Runs a partitioned frequency-domain FIR filter over a circular history of render spectra, and
 * adapts, resizes and shifts its coefficients. The free functions do the per-bin arithmetic in
 * plain, SSE2 and AVX2 forms, and the class chooses among them. An adaptation settles the size
 * first, then updates the partitions, constrains one of them in the time domain and recomputes the
 * power responses. H_, H2_ and h_ are allocated for the largest size, and what lies beyond
 * current_size_partitions_ is kept at zero, so a growing filter starts its new partitions from
 * silence.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/adaptive_fir_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"
#include "common_util/cpu_features.h"

namespace webrtcimported {
namespace aec3 {
namespace {

// Calls visit(X, j) for every partition j with its render spectrum X. The
// render history is walked in runs up to its wrap point, so the inner loop has
// no index arithmetic.
template <typename Visit>
void ForEachPartition(kivocore::span<const FftData> render, size_t position,
                      size_t num_partitions, Visit visit) {
  const size_t length = render.size();
  // An empty history visits nothing, which also keeps the modulo below from dividing by zero.
  // ApplyFilter then leaves S at zero and AdaptPartitions leaves H as it was.
  if (length == 0) return;
  size_t index = position % length;
  size_t j = 0;
  while (j < num_partitions) {
    // With length 10, position 7 and 5 partitions, the first run is min(5, 3) = 3 and visits slots
    // 7, 8 and 9; the second starts at slot 0 and visits 0 and 1. More partitions than slots
    // simply wrap again.
    const size_t run = std::min(num_partitions - j, length - index);
    const FftData* X = render.data() + index;
    for (size_t r = 0; r < run; ++r, ++j) visit(X[r], j);
    index = 0;
  }
}

}  // namespace

// Sums the complex products X * H_j over the partitions, bin by bin. For X = 1 + 2i and H_j = 3 +
// 4i a bin gains 3 - 8 = -5 and 4 + 6 = 10. S is cleared first, so it must not be one of the
// inputs.
void ApplyFilter(kivocore::span<const FftData> render, size_t position,
                 kivocore::span<const FftData> H, FftData* S) {
  S->Clear();
  ForEachPartition(render, position, H.size(), [&](const FftData& X, size_t j) {
    const FftData& H_j = H[j];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      S->re[k] += X.re[k] * H_j.re[k] - X.im[k] * H_j.im[k];
      S->im[k] += X.re[k] * H_j.im[k] + X.im[k] * H_j.re[k];
    }
  });
}

// Adds conj(X) * G to each partition; the conjugate makes the product a correlation with the
// render signal instead of a convolution. For X = 1 + 2i and G = 3 + 4i a bin gains 3 + 8 = 11 and
// 4 - 6 = -2. The signs are therefore the reverse of those in ApplyFilter.
void AdaptPartitions(kivocore::span<const FftData> render, size_t position, const FftData& G,
                     kivocore::span<FftData> H) {
  ForEachPartition(render, position, H.size(), [&](const FftData& X, size_t j) {
    FftData& H_j = H[j];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      H_j.re[k] += X.re[k] * G.re[k] + X.im[k] * G.im[k];
      H_j.im[k] += X.re[k] * G.im[k] - X.im[k] * G.re[k];
    }
  });
}

// Stores the squared magnitude of each bin, so 3 + 4i gives 25. Only the partitions both spans
// have are written; further entries of H2 keep their values.
void UpdateFrequencyResponse(kivocore::span<const FftData> H,
                             kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2) {
  const size_t n = std::min(H.size(), H2.size());
  for (size_t j = 0; j < n; ++j) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      H2[j][k] = H[j].re[k] * H[j].re[k] + H[j].im[k] * H[j].im[k];
    }
  }
}

// Sums the power of each bin over the partitions. The old content of erl is discarded, so an empty
// H2 yields zeros. H2 must already belong to the current coefficients.
void UpdateErlEstimator(kivocore::span<const std::array<float, kFftLengthBy2Plus1>> H2,
                        std::array<float, kFftLengthBy2Plus1>* erl) {
  erl->fill(0.f);
  for (const auto& H2_j : H2) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) (*erl)[k] += H2_j[k];
  }
}

#if defined(__SSE2__)
// Bins 0..63 four at a time, bin 64 alone; the same operations in the same
// order as the plain loops, hence the same values.

void ApplyFilter_SSE2(kivocore::span<const FftData> render, size_t position,
                      kivocore::span<const FftData> H, FftData* S) {
  S->Clear();
  ForEachPartition(render, position, H.size(), [&](const FftData& X, size_t j) {
    const FftData& H_j = H[j];
    // The unaligned loads and stores put no alignment demand on FftData or on the caller's spans.
    for (size_t k = 0; k < kFftLengthBy2; k += 4) {
      const __m128 x_re = _mm_loadu_ps(&X.re[k]);
      const __m128 x_im = _mm_loadu_ps(&X.im[k]);
      const __m128 h_re = _mm_loadu_ps(&H_j.re[k]);
      const __m128 h_im = _mm_loadu_ps(&H_j.im[k]);
      const __m128 re = _mm_sub_ps(_mm_mul_ps(x_re, h_re), _mm_mul_ps(x_im, h_im));
      const __m128 im = _mm_add_ps(_mm_mul_ps(x_re, h_im), _mm_mul_ps(x_im, h_re));
      _mm_storeu_ps(&S->re[k], _mm_add_ps(_mm_loadu_ps(&S->re[k]), re));
      _mm_storeu_ps(&S->im[k], _mm_add_ps(_mm_loadu_ps(&S->im[k]), im));
    }
    // The last bin stands outside the vector loop because a four-wide access starting at it would
    // run past the end of the 65-element arrays.
    const size_t k = kFftLengthBy2;
    S->re[k] += X.re[k] * H_j.re[k] - X.im[k] * H_j.im[k];
    S->im[k] += X.re[k] * H_j.im[k] + X.im[k] * H_j.re[k];
  });
}

void AdaptPartitions_SSE2(kivocore::span<const FftData> render, size_t position,
                          const FftData& G, kivocore::span<FftData> H) {
  ForEachPartition(render, position, H.size(), [&](const FftData& X, size_t j) {
    FftData& H_j = H[j];
    for (size_t k = 0; k < kFftLengthBy2; k += 4) {
      const __m128 x_re = _mm_loadu_ps(&X.re[k]);
      const __m128 x_im = _mm_loadu_ps(&X.im[k]);
      const __m128 g_re = _mm_loadu_ps(&G.re[k]);
      const __m128 g_im = _mm_loadu_ps(&G.im[k]);
      const __m128 re = _mm_add_ps(_mm_mul_ps(x_re, g_re), _mm_mul_ps(x_im, g_im));
      // The subtraction sits in the imaginary part here and in the real part in ApplyFilter_SSE2;
      // that is the conjugate of X.
      const __m128 im = _mm_sub_ps(_mm_mul_ps(x_re, g_im), _mm_mul_ps(x_im, g_re));
      _mm_storeu_ps(&H_j.re[k], _mm_add_ps(_mm_loadu_ps(&H_j.re[k]), re));
      _mm_storeu_ps(&H_j.im[k], _mm_add_ps(_mm_loadu_ps(&H_j.im[k]), im));
    }
    const size_t k = kFftLengthBy2;
    H_j.re[k] += X.re[k] * G.re[k] + X.im[k] * G.im[k];
    H_j.im[k] += X.re[k] * G.im[k] - X.im[k] * G.re[k];
  });
}

void UpdateFrequencyResponse_SSE2(kivocore::span<const FftData> H,
                                  kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2) {
  // As in the plain form, the shorter span sets how many partitions are written.
  const size_t n = std::min(H.size(), H2.size());
  for (size_t j = 0; j < n; ++j) {
    for (size_t k = 0; k < kFftLengthBy2; k += 4) {
      const __m128 re = _mm_loadu_ps(&H[j].re[k]);
      const __m128 im = _mm_loadu_ps(&H[j].im[k]);
      _mm_storeu_ps(&H2[j][k], _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    }
    const size_t k = kFftLengthBy2;
    H2[j][k] = H[j].re[k] * H[j].re[k] + H[j].im[k] * H[j].im[k];
  }
}

void UpdateErlEstimator_SSE2(kivocore::span<const std::array<float, kFftLengthBy2Plus1>> H2,
                             std::array<float, kFftLengthBy2Plus1>* erl) {
  erl->fill(0.f);
  for (const auto& H2_j : H2) {
    for (size_t k = 0; k < kFftLengthBy2; k += 4) {
      // The running sum goes through memory for each partition, so the additions to a bin happen
      // in partition order, as in the plain loop.
      _mm_storeu_ps(&(*erl)[k], _mm_add_ps(_mm_loadu_ps(&(*erl)[k]), _mm_loadu_ps(&H2_j[k])));
    }
    (*erl)[kFftLengthBy2] += H2_j[kFftLengthBy2];
  }
}
#endif  // __SSE2__

#if defined(__x86_64__) || defined(__i386__)
// Bins 0..63 eight at a time, bin 64 alone, with products and sums (no
// fused multiply-adds) in the plain loops' order: the same values. The
// filter's sum keeps sixteen bins of S in registers over all partitions.
// The partitions are walked index by index here (the walk's lambda would not
// take these functions' instruction set).

namespace {
// Steps to the next history slot without a division. It expects index < length: for length 5, slot
// 3 leads to 4 and slot 4 back to 0, and a history of one slot stays at 0.
size_t Next(size_t index, size_t length) { return index + 1 < length ? index + 1 : 0; }
}  // namespace

// The target attribute lets the compiler emit AVX2 code for this function alone, so it may run
// only on a CPU that has it; the class checks avx2_ before calling. S needs no clearing, because
// every bin is overwritten at the end.
__attribute__((target("avx2"))) void ApplyFilter_AVX2(kivocore::span<const FftData> render,
                                                      size_t position,
                                                      kivocore::span<const FftData> H,
                                                      FftData* S) {
  const size_t length = render.size();
  // No render: no partition to sum, S is zero.
  const size_t partitions = length > 0 ? H.size() : 0;
  // The modulo is skipped for an empty history, where it would divide by zero.
  const size_t first = length > 0 ? position % length : 0;
  // The partitions form the inner loop, so the history is walked once for each group of sixteen
  // bins and once more for the last bin. In exchange, S is written once per group instead of once
  // per partition.
  for (size_t k = 0; k < kFftLengthBy2; k += 16) {
    __m256 s_re0 = _mm256_setzero_ps(), s_re1 = s_re0, s_im0 = s_re0, s_im1 = s_re0;
    for (size_t j = 0, index = first; j < partitions; ++j, index = Next(index, length)) {
      const FftData& X = render[index];
      const FftData& H_j = H[j];
      const __m256 x_re0 = _mm256_loadu_ps(&X.re[k]);
      const __m256 x_im0 = _mm256_loadu_ps(&X.im[k]);
      const __m256 h_re0 = _mm256_loadu_ps(&H_j.re[k]);
      const __m256 h_im0 = _mm256_loadu_ps(&H_j.im[k]);
      const __m256 x_re1 = _mm256_loadu_ps(&X.re[k + 8]);
      const __m256 x_im1 = _mm256_loadu_ps(&X.im[k + 8]);
      const __m256 h_re1 = _mm256_loadu_ps(&H_j.re[k + 8]);
      const __m256 h_im1 = _mm256_loadu_ps(&H_j.im[k + 8]);
      s_re0 = _mm256_add_ps(
          s_re0, _mm256_sub_ps(_mm256_mul_ps(x_re0, h_re0), _mm256_mul_ps(x_im0, h_im0)));
      s_im0 = _mm256_add_ps(
          s_im0, _mm256_add_ps(_mm256_mul_ps(x_re0, h_im0), _mm256_mul_ps(x_im0, h_re0)));
      s_re1 = _mm256_add_ps(
          s_re1, _mm256_sub_ps(_mm256_mul_ps(x_re1, h_re1), _mm256_mul_ps(x_im1, h_im1)));
      s_im1 = _mm256_add_ps(
          s_im1, _mm256_add_ps(_mm256_mul_ps(x_re1, h_im1), _mm256_mul_ps(x_im1, h_re1)));
    }
    _mm256_storeu_ps(&S->re[k], s_re0);
    _mm256_storeu_ps(&S->im[k], s_im0);
    _mm256_storeu_ps(&S->re[k + 8], s_re1);
    _mm256_storeu_ps(&S->im[k + 8], s_im1);
  }
  // The last bin is summed in scalars from zero in the same partition order, which keeps its
  // rounding equal to that of the plain loop.
  const size_t k = kFftLengthBy2;
  float s_re = 0.f, s_im = 0.f;
  for (size_t j = 0, index = first; j < partitions; ++j, index = Next(index, length)) {
    const FftData& X = render[index];
    const FftData& H_j = H[j];
    s_re += X.re[k] * H_j.re[k] - X.im[k] * H_j.im[k];
    s_im += X.re[k] * H_j.im[k] + X.im[k] * H_j.re[k];
  }
  S->re[k] = s_re;
  S->im[k] = s_im;
}

__attribute__((target("avx2"))) void AdaptPartitions_AVX2(kivocore::span<const FftData> render,
                                                          size_t position, const FftData& G,
                                                          kivocore::span<FftData> H) {
  const size_t length = render.size();
  if (length == 0) return;
  // Here the partitions form the outer loop, unlike in ApplyFilter_AVX2: each one is a separate
  // target, so there is no sum to hold in registers across them.
  for (size_t j = 0, index = position % length; j < H.size(); ++j, index = Next(index, length)) {
    const FftData& X = render[index];
    FftData& H_j = H[j];
    for (size_t k = 0; k < kFftLengthBy2; k += 8) {
      const __m256 x_re = _mm256_loadu_ps(&X.re[k]);
      const __m256 x_im = _mm256_loadu_ps(&X.im[k]);
      const __m256 g_re = _mm256_loadu_ps(&G.re[k]);
      const __m256 g_im = _mm256_loadu_ps(&G.im[k]);
      const __m256 re = _mm256_add_ps(_mm256_mul_ps(x_re, g_re), _mm256_mul_ps(x_im, g_im));
      const __m256 im = _mm256_sub_ps(_mm256_mul_ps(x_re, g_im), _mm256_mul_ps(x_im, g_re));
      _mm256_storeu_ps(&H_j.re[k], _mm256_add_ps(_mm256_loadu_ps(&H_j.re[k]), re));
      _mm256_storeu_ps(&H_j.im[k], _mm256_add_ps(_mm256_loadu_ps(&H_j.im[k]), im));
    }
    const size_t k = kFftLengthBy2;
    H_j.re[k] += X.re[k] * G.re[k] + X.im[k] * G.im[k];
    H_j.im[k] += X.re[k] * G.im[k] - X.im[k] * G.re[k];
  }
}

// Works like AdaptPartitions_AVX2 with one step weight per partition. weights must have at least
// H.size() entries, since it is indexed without a check.
__attribute__((target("avx2"))) void AdaptPartitionsWeighted_AVX2(
    kivocore::span<const FftData> render, size_t position, const FftData& G,
    kivocore::span<const float> weights, kivocore::span<FftData> H) {
  const size_t length = render.size();
  if (length == 0) return;
  for (size_t j = 0, index = position % length; j < H.size(); ++j, index = Next(index, length)) {
    const FftData& X = render[index];
    FftData& H_j = H[j];
    const float w = weights[j];
    const __m256 w8 = _mm256_set1_ps(w);
    for (size_t k = 0; k < kFftLengthBy2; k += 8) {
      const __m256 x_re = _mm256_loadu_ps(&X.re[k]);
      const __m256 x_im = _mm256_loadu_ps(&X.im[k]);
      const __m256 g_re = _mm256_loadu_ps(&G.re[k]);
      const __m256 g_im = _mm256_loadu_ps(&G.im[k]);
      const __m256 re = _mm256_add_ps(_mm256_mul_ps(x_re, g_re), _mm256_mul_ps(x_im, g_im));
      const __m256 im = _mm256_sub_ps(_mm256_mul_ps(x_re, g_im), _mm256_mul_ps(x_im, g_re));
      // The weight multiplies the finished sum of products, not each product, so the rounding
      // matches the plain weighted loop.
      _mm256_storeu_ps(&H_j.re[k],
                       _mm256_add_ps(_mm256_loadu_ps(&H_j.re[k]), _mm256_mul_ps(w8, re)));
      _mm256_storeu_ps(&H_j.im[k],
                       _mm256_add_ps(_mm256_loadu_ps(&H_j.im[k]), _mm256_mul_ps(w8, im)));
    }
    const size_t k = kFftLengthBy2;
    H_j.re[k] += w * (X.re[k] * G.re[k] + X.im[k] * G.im[k]);
    H_j.im[k] += w * (X.re[k] * G.im[k] - X.im[k] * G.re[k]);
  }
}

// Does the work of UpdateFrequencyResponse and UpdateErlEstimator in one pass: each power is
// stored in H2 and added to the running sum while still in a register. With no partitions, erl
// becomes zero.
__attribute__((target("avx2"))) void UpdatePowerResponse_AVX2(
    kivocore::span<const FftData> H, kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2,
    std::array<float, kFftLengthBy2Plus1>* erl) {
  const size_t n = std::min(H.size(), H2.size());
  for (size_t k = 0; k < kFftLengthBy2; k += 16) {
    __m256 erl0 = _mm256_setzero_ps(), erl1 = erl0;
    for (size_t j = 0; j < n; ++j) {
      const __m256 re0 = _mm256_loadu_ps(&H[j].re[k]);
      const __m256 im0 = _mm256_loadu_ps(&H[j].im[k]);
      const __m256 re1 = _mm256_loadu_ps(&H[j].re[k + 8]);
      const __m256 im1 = _mm256_loadu_ps(&H[j].im[k + 8]);
      const __m256 p0 = _mm256_add_ps(_mm256_mul_ps(re0, re0), _mm256_mul_ps(im0, im0));
      const __m256 p1 = _mm256_add_ps(_mm256_mul_ps(re1, re1), _mm256_mul_ps(im1, im1));
      _mm256_storeu_ps(&H2[j][k], p0);
      _mm256_storeu_ps(&H2[j][k + 8], p1);
      erl0 = _mm256_add_ps(erl0, p0);
      erl1 = _mm256_add_ps(erl1, p1);
    }
    _mm256_storeu_ps(&(*erl)[k], erl0);
    _mm256_storeu_ps(&(*erl)[k + 8], erl1);
  }
  const size_t k = kFftLengthBy2;
  float erl_k = 0.f;
  for (size_t j = 0; j < n; ++j) {
    H2[j][k] = H[j].re[k] * H[j].re[k] + H[j].im[k] * H[j].im[k];
    erl_k += H2[j][k];
  }
  (*erl)[k] = erl_k;
}
#endif

}  // namespace aec3

namespace {

// The weighted update has no vector form.
void AdaptPartitionsWeighted(kivocore::span<const FftData> render, size_t position,
                             const FftData& G, kivocore::span<const float> weights,
                             kivocore::span<FftData> H) {
  const size_t length = render.size();
  if (length == 0) return;
  size_t index = position % length;
  for (size_t j = 0; j < H.size(); ++j) {
    const FftData& X = render[index];
    // One weight scales all bins of a partition, so it changes how fast that partition adapts but
    // not the direction of its step.
    const float w = weights[j];
    FftData& H_j = H[j];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      H_j.re[k] += w * (X.re[k] * G.re[k] + X.im[k] * G.im[k]);
      H_j.im[k] += w * (X.re[k] * G.im[k] - X.im[k] * G.re[k]);
    }
    index = index + 1 < length ? index + 1 : 0;
  }
}

}  // namespace

// AVX2 is used only when the SSE2 level was requested and the CPU reports it, so any other level
// stays on the plain loops. The duration is capped at INT_MAX before it is narrowed to int. Its
// reciprocal is computed from the narrowed member, which must therefore be initialised first.
AdaptiveFirFilter::AdaptiveFirFilter(size_t max_size_partitions, size_t initial_size_partitions,
                                     size_t size_change_duration_blocks, int32_t optimization)
    : optimization_(optimization),
#if defined(__x86_64__) || defined(__i386__)
      avx2_(optimization == kAec3OptimizationSse2 && kivocore::cpuFeatures().avx2),
#else
      avx2_(false),
#endif
      max_size_partitions_(max_size_partitions),
      size_change_duration_blocks_(
          static_cast<int>(std::min<size_t>(size_change_duration_blocks, INT_MAX))),
      // A duration of 0 makes every size change immediate and never reads this.
      one_by_size_change_duration_blocks_(
          size_change_duration_blocks_ > 0 ? 1.f / size_change_duration_blocks_ : 0.f),
      current_size_partitions_(0),
      target_size_partitions_(0),
      old_target_size_partitions_(0),
      H_(max_size_partitions),
      H2_(max_size_partitions),
      h_(max_size_partitions * kFftLengthBy2, 0.f),
      partition_weights_(max_size_partitions, 0.f) {
  for (auto& H_j : H_) H_j.Clear();
  for (auto& H2_j : H2_) H2_j.fill(0.f);
  erl_.fill(0.f);
  // The immediate form sets all the sizes together and fills in the first step weights. A size
  // above the maximum is cut down to it.
  SetSizePartitions(initial_size_partitions, true);
}

// Partition 0 is paired with the spectrum at position, and later partitions with the slots after
// it. Filtering does not advance a pending size change; the adapt methods do that.
void AdaptiveFirFilter::Filter(kivocore::span<const FftData> render, size_t position,
                               FftData* S) const {
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) {
    aec3::ApplyFilter_AVX2(render, position, GetFilter(), S);
    return;
  }
#endif
#if defined(__SSE2__)
  // Reached on a CPU without AVX2 when the SSE2 level was requested.
  if (optimization_ == kAec3OptimizationSse2) {
    aec3::ApplyFilter_SSE2(render, position, GetFilter(), S);
    return;
  }
#endif
  aec3::ApplyFilter(render, position, GetFilter(), S);
}

void AdaptiveFirFilter::Adapt(kivocore::span<const FftData> render, size_t position,
                              const FftData& G) {
  // The size must be settled before the span below is built from it; otherwise the step would
  // cover the partitions of the previous block.
  UpdateSize();
  kivocore::span<FftData> H(H_.data(), current_size_partitions_);
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) {
    aec3::AdaptPartitions_AVX2(render, position, G, H);
  } else
#endif
#if defined(__SSE2__)
  if (optimization_ == kAec3OptimizationSse2) {
    aec3::AdaptPartitions_SSE2(render, position, G, H);
  } else
#endif
  {
    // The if and else pieces above join across the preprocessor blocks, so exactly one update
    // runs. On a build without them this block stands alone and is unconditional.
    aec3::AdaptPartitions(render, position, G, H);
  }
  // Constraining comes before the power update, because it rewrites one partition and H2_ and erl_
  // have to describe the final coefficients.
  Constrain();
  UpdatePowerResponse();
}

// Follows the same order as Adapt but scales each partition's step by partition_weights_. Without
// AVX2 it uses the plain loop, even at the SSE2 level.
void AdaptiveFirFilter::AdaptWeighted(kivocore::span<const FftData> render, size_t position,
                                      const FftData& G) {
  // If this changes the size, ResizeBuffers replaces the weights with its default decay, so
  // proportionate weights computed before that step are lost.
  UpdateSize();
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) {
    aec3::AdaptPartitionsWeighted_AVX2(
        render, position, G, partition_weights_,
        kivocore::span<FftData>(H_.data(), current_size_partitions_));
    Constrain();
    UpdatePowerResponse();
    return;
  }
#endif
  AdaptPartitionsWeighted(render, position, G, partition_weights_,
                          kivocore::span<FftData>(H_.data(), current_size_partitions_));
  Constrain();
  UpdatePowerResponse();
}

// Gives partitions with more energy larger steps. If two partitions have squared sums 8 and 0, the
// roots are 3 and 1; adding 0.1 * 3 gives 3.3 and 1.3, the sum is 5.6, and the weights become
// about 0.58 and 0.23. With no partitions the weights stay as they are.
void AdaptiveFirFilter::ComputeProportionateWeights() {
  const size_t n = current_size_partitions_;
  if (n == 0) return;
  float max_weight = 1.f;
  for (size_t i = 0; i < n; ++i) {
    // The added 1 keeps the root at 1 or more, so partitions that are still zero get a usable
    // weight.
    const float energy =
        1.f + block_math::SumOfSquares(H_[i].re) + block_math::SumOfSquares(H_[i].im);
    partition_weights_[i] = std::sqrt(energy);
    max_weight = std::max(max_weight, partition_weights_[i]);
  }
  // Starting at 1 instead of 0 keeps the total of the finished weights below 0.99.
  float sum = 1.f;
  for (size_t i = 0; i < n; ++i) {
    // A tenth of the largest weight is added everywhere, so a weak partition next to a very strong
    // one can still adapt.
    partition_weights_[i] += 0.1f * max_weight;
    sum += partition_weights_[i];
  }
  for (size_t i = 0; i < n; ++i) {
    partition_weights_[i] = static_cast<float>(partition_weights_[i] * 0.99 / sum);
  }
}

// Sets the wanted size, limited to the allocated maximum. The gradual form changes nothing yet;
// the following calls of Adapt or AdaptWeighted carry it out through UpdateSize.
void AdaptiveFirFilter::SetSizePartitions(size_t size, bool immediate_effect) {
  target_size_partitions_ = std::min(max_size_partitions_, size);
  if (immediate_effect) {
    // All three sizes must agree here, or the next UpdateSize would see a change still under way.
    old_target_size_partitions_ = current_size_partitions_ = target_size_partitions_;
    ResizeBuffers();
    size_change_counter_ = 0;
  } else {
    // With a duration of 0 the counter is 0, and the next UpdateSize takes the target at once.
    size_change_counter_ = size_change_duration_blocks_;
  }
}

// Scales the spectra and the taps together, since both describe the same filter. H2_ and erl_ are
// not scaled here; the next adaptation recomputes them.
void AdaptiveFirFilter::ScaleFilter(float factor) {
  for (size_t j = 0; j < current_size_partitions_; ++j) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      H_[j].re[k] *= factor;
      H_[j].im[k] *= factor;
    }
  }
  for (size_t i = 0; i < current_size_partitions_ * kFftLengthBy2; ++i) h_[i] *= factor;
}

void AdaptiveFirFilter::SetFilter(kivocore::span<const FftData> H) {
  // Copies only what fits the size in use. Partitions past the end of a shorter H keep their
  // coefficients, and the size does not change.
  const size_t n = std::min(current_size_partitions_, H.size());
  for (size_t j = 0; j < n; ++j) {
    H_[j].re = H[j].re;
    H_[j].im = H[j].im;
  }
}

// Clears the whole allocation, not just the partitions in use, while the sizes and step weights
// remain.
void AdaptiveFirFilter::HandleEchoPathChange() {
  for (auto& H_j : H_) H_j.Clear();
  for (auto& H2_j : H2_) H2_j.fill(0.f);
  // The taps mirror the partitions, so they are cleared with them.
  std::fill(h_.begin(), h_.end(), 0.f);
}

// Moves the coefficients to later partitions for a positive count and to earlier ones for a
// negative count. With a maximum of 4 and 3 in use, A B C 0 shifted by 1 becomes 0 A B C, and C is
// then cleared because slot 3 is not in use. Shifted by -1 it becomes B C 0 0.
void AdaptiveFirFilter::ShiftPartitions(int partitions) {
  const int n = static_cast<int>(max_size_partitions_);
  if (partitions == 0) return;
  // No partition would survive such a shift, and the iterator arithmetic below needs a count
  // smaller than n.
  if (std::abs(partitions) >= n) {
    HandleEchoPathChange();
    return;
  }
  const size_t k = static_cast<size_t>(std::abs(partitions));
  const size_t taps = k * kFftLengthBy2;
  if (partitions > 0) {
    // Source and destination overlap and the destination is later, so the copy runs from the back;
    // from the front it would overwrite partitions not yet moved.
    std::move_backward(H_.begin(), H_.end() - k, H_.end());
    std::move_backward(H2_.begin(), H2_.end() - k, H2_.end());
    std::move_backward(h_.begin(), h_.end() - taps, h_.end());
    // Moving plain arrays leaves the old values behind, so the vacated partitions must be cleared
    // or their coefficients would count twice.
    for (size_t j = 0; j < k; ++j) {
      H_[j].Clear();
      H2_[j].fill(0.f);
    }
    std::fill(h_.begin(), h_.begin() + taps, 0.f);
  } else {
    // Here the destination is earlier, so the overlap calls for a copy from the front.
    std::move(H_.begin() + k, H_.end(), H_.begin());
    std::move(H2_.begin() + k, H2_.end(), H2_.begin());
    std::move(h_.begin() + taps, h_.end(), h_.begin());
    for (size_t j = max_size_partitions_ - k; j < max_size_partitions_; ++j) {
      H_[j].Clear();
      H2_[j].fill(0.f);
    }
    std::fill(h_.end() - taps, h_.end(), 0.f);
  }
  // What now lies beyond the size in use is not part of the filter.
  for (size_t j = current_size_partitions_; j < max_size_partitions_; ++j) {
    H_[j].Clear();
    H2_[j].fill(0.f);
  }
  std::fill(h_.begin() + current_size_partitions_ * kFftLengthBy2, h_.end(), 0.f);
}

// Clears the partitions beyond the size in use together with their taps, leaving the active ones
// alone.
void AdaptiveFirFilter::ZeroInactivePartitions() {
  for (size_t j = current_size_partitions_; j < max_size_partitions_; ++j) {
    H_[j].Clear();
    H2_[j].fill(0.f);
  }
  std::fill(h_.begin() + current_size_partitions_ * kFftLengthBy2, h_.end(), 0.f);
  // The sum over the partitions is dropped as well and stays zero until UpdatePowerResponse
  // rebuilds it.
  erl_.fill(0.f);
}

// Advances a size change by one block. Going from 12 to 20 partitions with a duration of 4, the
// calls give f = 0.75, 0.5, 0.25 and 0, hence sizes 14, 16, 18 and 20. The next call finds the
// counter at 0 and makes 20 the old target too.
void AdaptiveFirFilter::UpdateSize() {
  if (size_change_counter_ < 1) {
    // A change that ends here without the gradual steps (a duration of 0, or a
    // new target equal to the one being left) must still fit the buffers to
    // the new size.
    const size_t previous = current_size_partitions_;
    current_size_partitions_ = old_target_size_partitions_ = target_size_partitions_;
    if (current_size_partitions_ != previous) ResizeBuffers();
    return;
  }
  // Counting down before f is computed makes the last step use f = 0, which lands exactly on the
  // target.
  --size_change_counter_;
  if (target_size_partitions_ != old_target_size_partitions_) {
    const float f = size_change_counter_ * one_by_size_change_duration_blocks_;
    // The cast drops the fraction: going from 10 to 5 in 4 blocks, 8.75, 7.5 and 6.25 become 8, 7
    // and 6.
    current_size_partitions_ = static_cast<size_t>(old_target_size_partitions_ * f +
                                                   target_size_partitions_ * (1.f - f));
    ResizeBuffers();
  }
}

// Fits the contents to the size in use without reallocating. Clearing the unused partitions here
// is what keeps a filter that shrinks and later grows from reviving old coefficients.
void AdaptiveFirFilter::ResizeBuffers() {
  const size_t n = current_size_partitions_;
  for (size_t j = n; j < max_size_partitions_; ++j) {
    H_[j].Clear();
    H2_[j].fill(0.f);
  }
  std::fill(h_.begin() + n * kFftLengthBy2, h_.end(), 0.f);
  // An empty filter leaves early, since the decay would divide by zero and n - 1 would wrap
  // around.
  if (n == 0) {
    partition_to_constrain_ = 0;
    return;
  }

  // Default step weights: an exponential decay over the partitions, summing
  // to 0.8.
  const float decay = std::exp(-2.4f / static_cast<float>(n));
  // The starting value cancels out in the normalisation, so only the decay shapes the result. For
  // n = 2 the decay is about 0.301 and the weights end near 0.615 and 0.185.
  partition_weights_[0] = 0.7f;
  for (size_t j = 1; j < n; ++j) partition_weights_[j] = partition_weights_[j - 1] * decay;
  float sum = 0.f;
  for (size_t j = 0; j < n; ++j) sum += partition_weights_[j];
  for (size_t j = 0; j < n; ++j) {
    partition_weights_[j] = static_cast<float>(0.8 * partition_weights_[j] / sum);
  }

  // After shrinking, the index is pulled back into range so that Constrain does not write to a
  // partition that is out of use.
  partition_to_constrain_ = std::min(partition_to_constrain_, n - 1);
}

// Limits one partition to kFftLengthBy2 taps by zeroing the second half of its time-domain form,
// which would otherwise add circular wrap-around to the output. One partition is treated per call
// in rotation, so a filter of n partitions takes n adaptations to be covered.
void AdaptiveFirFilter::Constrain() {
  if (current_size_partitions_ == 0) return;
  FftData& H_p = H_[partition_to_constrain_];
  alignas(16) std::array<float, kFftLength> h;
  fft_.Ifft(H_p, &h);
  constexpr float kScale = 1.0f / kFftLengthBy2;
  // The scale is applied before both the copy to h_ and the forward transform, so the stored taps
  // and the new spectrum describe the same coefficients.
  for (size_t i = 0; i < kFftLengthBy2; ++i) h[i] *= kScale;
  std::fill(h.begin() + kFftLengthBy2, h.end(), 0.f);
  // The taps are saved before Fft is given the buffer through a non-const pointer, as it may alter
  // the contents.
  std::copy(h.begin(), h.begin() + kFftLengthBy2,
            h_.begin() + partition_to_constrain_ * kFftLengthBy2);
  fft_.Fft(&h, &H_p);

  partition_to_constrain_ =
      partition_to_constrain_ + 1 < current_size_partitions_ ? partition_to_constrain_ + 1 : 0;
}

// Brings H2_ and erl_ in line with the coefficients. The AVX2 form does both in one pass; in the
// other two the frequency response has to come first, because the second call sums what the first
// has written.
void AdaptiveFirFilter::UpdatePowerResponse() {
  kivocore::span<const FftData> H = GetFilter();
  kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2(H2_.data(), current_size_partitions_);
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) {
    aec3::UpdatePowerResponse_AVX2(H, H2, &erl_);
    return;
  }
#endif
#if defined(__SSE2__)
  if (optimization_ == kAec3OptimizationSse2) {
    aec3::UpdateFrequencyResponse_SSE2(H, H2);
    aec3::UpdateErlEstimator_SSE2(H2, &erl_);
    return;
  }
#endif
  aec3::UpdateFrequencyResponse(H, H2);
  aec3::UpdateErlEstimator(H2, &erl_);
}

}  // namespace webrtcimported
