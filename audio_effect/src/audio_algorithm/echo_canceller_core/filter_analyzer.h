// Reads the main adaptive filter's impulse response, one 64-tap region per
// capture block: where its main peak lies (the delay in blocks), how strong the
// echo path is there (the gain), and whether the peak has stayed clear and at
// one delay while the render signal was active (consistency).
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "common_util/span.h"

namespace webrtcimported {

class FilterAnalyzer {
 public:
  explicit FilterAnalyzer(const EchoCanceller3Config& config);
  FilterAnalyzer(const FilterAnalyzer&) = delete;
  FilterAnalyzer& operator=(const FilterAnalyzer&) = delete;

  void Reset();
  // filter_time_domain is a whole number of 64-tap partitions long.
  void Update(kivocore::span<const float> filter_time_domain, const AlignedRenderView& render_view);

  int DelayBlocks() const { return delay_blocks_; }
  bool Consistent() const { return consistent_estimate_; }
  float Gain() const { return gain_; }
  int FilterLengthBlocks() const { return filter_length_blocks_; }
  size_t PeakIndex() const { return peak_index_; }
  // Follows a filter whose partitions moved by `partitions`.
  void ShiftPartitions(int partitions);
  // The high-passed impulse response.
  kivocore::span<const float> GetAdjustedFilter() const { return h_highpass_; }

 private:
  struct FilterRegion {
    size_t start_sample_;
    size_t end_sample_;
  };

  // Whether the peak stood clear of the rest of the filter over the last
  // pass, and has stayed at one delay for long enough with active render.
  class ConsistentFilterDetector {
   public:
    explicit ConsistentFilterDetector(const EchoCanceller3Config& config);
    void Reset();
    bool Detect(kivocore::span<const float> filter_to_analyze, const FilterRegion& region,
                kivocore::span<const float> x_block, size_t peak_index, int delay_blocks);
    void ShiftPartitions(int partitions, size_t filter_size);

   private:
    bool significant_peak_;
    float filter_floor_accum_;
    float filter_secondary_peak_;
    size_t filter_floor_low_limit_;
    size_t filter_floor_high_limit_;
    const float active_render_threshold_;
    size_t consistent_estimate_counter_;
    int consistent_delay_reference_;
  };

  void UpdateFilterGain(kivocore::span<const float> filter_time_domain, size_t peak_index);
  void PreProcessFilter(kivocore::span<const float> filter_time_domain);
  void SetRegionToAnalyze(size_t filter_size);

  const bool bounded_erl_;
  const float default_gain_;
  std::vector<float> h_highpass_;
  int delay_blocks_ = 0;
  size_t blocks_since_reset_ = 0;
  bool consistent_estimate_ = false;
  float gain_;
  size_t peak_index_ = 0;
  int filter_length_blocks_;
  FilterRegion region_;
  ConsistentFilterDetector consistent_filter_detector_;
};

}  // namespace webrtcimported
