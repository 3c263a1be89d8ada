// Produces recursively updated cross-correlation estimates between the
// decimated capture signal and the decimated render history, for a bank of
// overlapping lag ranges, each with the lag of its strongest tap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/downsampled_render_buffer.h"

namespace kivo {

// One matched filter h over one sub-block of capture y: for each capture
// sample, the dot product of h with the render ring x from x_start_index on
// (wrapping at the ring's end), the error, and a normalised update of h when
// the render energy under the filter is above x2_sum_threshold and the
// capture is not saturated; x_start_index then moves one back. error_sum
// gains every squared error, *updated is set when h changed.
void MatchedFilterCore(size_t x_start_index, float x2_sum_threshold, float smoothing,
                       kivocore::span<const float> x, kivocore::span<const float> y,
                       kivocore::span<float> h, bool* updated, float* error_sum);
#if defined(__SSE2__)
// The same in four lanes (its sums round in another order).
void MatchedFilterCore_SSE2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* updated, float* error_sum);
// The same in eight lanes with fused multiply-adds, for processors with
// AVX2 and FMA.
void MatchedFilterCore_AVX2(size_t x_start_index, float x2_sum_threshold, float smoothing,
                            kivocore::span<const float> x, kivocore::span<const float> y,
                            kivocore::span<float> h, bool* updated, float* error_sum);
#endif

class MatchedFilter {
 public:
  struct LagEstimate {
    float accuracy = 0.f;
    bool reliable = false;
    float error_ratio = 0.f;
    uint64_t lag = 0;  // decimated samples
    bool updated = false;
  };

  static constexpr size_t kFilterSubBlocks = 11;
  static constexpr size_t kShiftSubBlocks = 9;

  enum class Core { kPlain, kSse2, kAvx2 };
  // The fastest core this processor runs: AVX2 where it has AVX2 and FMA,
  // else SSE2 on x86-64, else the plain one.
  static Core BestCore();
  // Whether this build and processor run the core.
  static bool CoreAvailable(Core core);

  // num_filters filters of 11 sub-blocks, each 9 sub-blocks further back
  // than the one before. A core that is not available falls back to the
  // plain one.
  MatchedFilter(size_t sub_block_size, size_t num_filters, float excitation_limit, float smoothing,
                float matching_filter_threshold, Core core = BestCore());
  MatchedFilter(const MatchedFilter&) = delete;
  MatchedFilter& operator=(const MatchedFilter&) = delete;

  // capture: one sub-block of decimated capture samples, aligned with the
  // render sub-block at render.read.
  void Update(const DownsampledRenderBuffer& render, kivocore::span<const float> capture);
  void Reset();

  const std::vector<LagEstimate>& GetLagEstimates() const { return lag_estimates_; }
  const std::vector<float>& GetFilter(size_t n) const { return filters_[n]; }
  Core core() const { return core_; }
  size_t GetMaxFilterLag() const {
    return filters_.size() * filter_intra_lag_shift_ + filter_length_;
  }

 private:
  const size_t sub_block_size_;
  const size_t filter_length_;
  const size_t filter_intra_lag_shift_;
  const float excitation_limit_;
  const float smoothing_;
  const float matching_filter_threshold_;
  const Core core_;
  std::vector<std::vector<float>> filters_;
  std::vector<LagEstimate> lag_estimates_;
};

}  // namespace kivo
