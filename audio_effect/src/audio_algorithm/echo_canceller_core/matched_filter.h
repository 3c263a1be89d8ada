// Produces candidate echo path lags: a bank of short NLMS-adapted FIR filters,
// each over its own window of the down-sampled render history, predicts the
// down-sampled capture, and the largest tap of each filter gives its lag.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/decimated_render_ring.h"
#include "common_util/span.h"

namespace webrtcimported {

// The filter core in a plain and a four-lane form that differ only in
// rounding. It predicts each capture sample y[j] with filter h from the
// render ring walked forward (back in time) from x_start_index, which moves
// one position back per sample, and adapts h when the render window holds
// more than x2_threshold of energy and y[j] is not saturated.
namespace aec3 {

// The first tap with the largest square.
size_t PeakTap(kivocore::span<const float> h);

void MatchedFilterCore(size_t x_start_index, float x2_sum_threshold, float smoothing,
                       kivocore::span<const float> x, kivocore::span<const float> y,
                       kivocore::span<float> h, bool* filters_updated, float* error_sum);

#if defined(__SSE2__)
void MatchedFilterCore_SSE2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* filters_updated, float* error_sum);
#endif

#if defined(__x86_64__) || defined(__i386__)
// The eight-lane form with fused multiply-adds, for processors with AVX2 and
// FMA only. The render the block walks over (h.size() + y.size() - 1
// floats, in time order) is read from the ring where it lies in one run and
// copied into scratch where it crosses the ring's end; h adapts for one
// sample in the same pass that predicts the next, and the next window's
// energy is this one's less the sample that leaves it plus the one that
// enters (adaptation needs an energy far above the rounding of any one
// sample's square). It rounds differently from
// the plain core: taps and error agree within a relative 1e-4 over a block.
void MatchedFilterCore_AVX2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, kivocore::span<float> scratch,
                            bool* filters_updated, float* error_sum);
// PeakTap in eight lanes, with the same answer.
size_t PeakTap_AVX2(kivocore::span<const float> h);
// MatchedFilterCore_AVX2 and PeakTap_AVX2 on sixteen-lane registers, for
// processors with AVX-512F as well: each lane takes the products and sums
// of an eight-lane one in the same order, so the results are those of the
// eight-lane forms, bit for bit. The pair form runs two filters of one
// length over the same capture, each with its own start, taps, scratch and
// results, the same values as two calls, with the two filters' passes over
// their taps interleaved so that the one's sums fill the other's waits (a
// filter's samples depend on each other, the filters do not).
void MatchedFilterCore_AVX512(size_t x_start_index, float x2_sum_threshold, float smoothing,
                              kivocore::span<const float> x, kivocore::span<const float> y,
                              kivocore::span<float> h, kivocore::span<float> scratch,
                              bool* filters_updated, float* error_sum);
void MatchedFilterCorePair_AVX512(const size_t x_start_index[2], float x2_sum_threshold,
                                  float smoothing, kivocore::span<const float> x,
                                  kivocore::span<const float> y, const kivocore::span<float> h[2],
                                  const kivocore::span<float> scratch[2],
                                  bool* const filters_updated[2], float* const error_sum[2]);
size_t PeakTap_AVX512(kivocore::span<const float> h);
#endif

}  // namespace aec3

class MatchedFilter {
 public:
  struct LagEstimate {
    LagEstimate() = default;
    LagEstimate(float accuracy, bool reliable, size_t lag, bool updated)
        : accuracy(accuracy), reliable(reliable), lag(lag), updated(updated) {}

    float accuracy = 0.f;  // capture energy minus the squared prediction error
    bool reliable = false;
    size_t lag = 0;  // in down-sampled samples
    bool updated = false;
  };

  // num_matched_filters filters of window_size_sub_blocks sub-blocks each,
  // alignment_shift_sub_blocks apart. optimization is kAec3OptimizationAvx2
  // (only where the processor has it; where it has AVX-512F as well, the
  // sixteen-lane forms of the same arithmetic run), kAec3OptimizationSse2 or
  // kAec3OptimizationNone. The first filter's window starts lookahead
  // down-sampled samples newer than the render ring's read position (the
  // ring must hold them), so a lag below lookahead is an echo that leads
  // that position.
  MatchedFilter(int32_t optimization, size_t sub_block_size, size_t window_size_sub_blocks,
                int num_matched_filters, size_t alignment_shift_sub_blocks, float excitation_limit,
                float smoothing, float matching_filter_threshold, size_t lookahead = 0);
  MatchedFilter(const MatchedFilter&) = delete;
  MatchedFilter& operator=(const MatchedFilter&) = delete;

  // Adapts every filter to the capture sub-block and refreshes the lag
  // estimates. With a focus filter (an index below the filter count), only
  // that filter and one other, taken in turn, adapt; the rest keep their taps
  // and report no update for this sub-block.
  void Update(const DecimatedRenderRing& render_buffer, kivocore::span<const float> capture,
              size_t focus_filter = kNoFocus);

  static constexpr size_t kNoFocus = static_cast<size_t>(-1);

  void Reset();

  kivocore::span<const LagEstimate> GetLagEstimates() const { return lag_estimates_; }

  // The largest tap magnitude of filter `filter` within `spread` of `lag`
  // (in down-sampled samples), and zero when its window does not hold lag.
  float TapMagnitudeNear(size_t filter, size_t lag, size_t spread) const {
    const size_t start = filter * filter_intra_lag_shift_;
    const std::vector<float>& h = filters_[filter];
    if (lag < start || lag >= start + h.size()) return 0.f;
    const size_t tap = lag - start;
    float m = 0.f;
    for (size_t k = tap > spread ? tap - spread : 0; k < h.size() && k <= tap + spread; ++k) {
      m = std::max(m, std::abs(h[k]));
    }
    return m;
  }

  // The largest lag any filter can report, in down-sampled samples.
  size_t GetMaxFilterLag() const {
    return filters_.size() * filter_intra_lag_shift_ + filters_[0].size();
  }

 private:
  const int32_t optimization_;
  // With kAec3OptimizationAvx2: the processor has AVX-512F too, and the
  // sixteen-lane forms (the same results) run.
  const bool avx512_;
  const size_t sub_block_size_;
  const size_t lookahead_;
  const size_t filter_intra_lag_shift_;
  std::vector<std::vector<float>> filters_;
  std::vector<LagEstimate> lag_estimates_;
  // The filter that adapts next beside the focus one.
  size_t round_robin_ = 0;
  // The eight- and sixteen-lane cores' copies of the render under two
  // filters, one after the other.
  std::vector<float> scratch_;
  const float excitation_limit_;
  const float smoothing_;
  const float matching_filter_threshold_;
};

}  // namespace webrtcimported
