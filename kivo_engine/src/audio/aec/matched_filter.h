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

  // num_filters filters of 11 sub-blocks, each 9 sub-blocks further back
  // than the one before.
  MatchedFilter(size_t sub_block_size, size_t num_filters, float excitation_limit,
                float smoothing, float matching_filter_threshold);
  MatchedFilter(const MatchedFilter&) = delete;
  MatchedFilter& operator=(const MatchedFilter&) = delete;

  // capture: one sub-block of decimated capture samples, aligned with the
  // render sub-block at render.read.
  void Update(const DownsampledRenderBuffer& render, kivocore::span<const float> capture);
  void Reset();

  const std::vector<LagEstimate>& GetLagEstimates() const { return lag_estimates_; }
  size_t GetMaxFilterLag() const { return filters_.size() * filter_intra_lag_shift_ + filter_length_; }

 private:
  const size_t sub_block_size_;
  const size_t filter_length_;
  const size_t filter_intra_lag_shift_;
  const float excitation_limit_;
  const float smoothing_;
  const float matching_filter_threshold_;
  std::vector<std::vector<float>> filters_;
  std::vector<LagEstimate> lag_estimates_;
};

}  // namespace kivo
