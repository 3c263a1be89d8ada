/*
 * Scans the filter one region per call, so the high-passed copy, the peak and the floor statistics
 * build up over a pass of several blocks. An update picks the region, high-passes it, moves the
 * peak if a stronger tap turns up, derives delay and gain, and last tests consistency. Whether the
 * peak stands clear is decided at the end of a pass and reused until the next. When the filter's
 * partitions move, the copy, peak and detector state must move along, or the consistency count
 * would restart.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_analyzer.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

namespace {

// A 3-tap minimum-phase high-pass with its cut-off near 600 Hz, so that low
// frequencies in the estimate cannot hide the peak.
constexpr float kHighPass[3] = {0.7929742f, -0.3607213f, -0.47047767f};
constexpr size_t kBlocksBeforeGainMayFall = 5 * kNumBlocksPerSecond;
constexpr size_t kBlocksForConsistency = static_cast<size_t>(1.5f * kNumBlocksPerSecond);

}  // namespace

FilterAnalyzer::FilterAnalyzer(const EchoCanceller3Config& config)
    : bounded_erl_(config.echo_path_strength.bounded_erl),
      default_gain_(config.echo_path_strength.default_gain),
      h_highpass_(config.filter.main.length_blocks * kFftLengthBy2, 0.f),
      filter_length_blocks_(static_cast<int>(config.filter.main_initial.length_blocks)),
      consistent_filter_detector_(config) {
  Reset();
}

void FilterAnalyzer::Reset() {
  delay_blocks_ = 0;
  blocks_since_reset_ = 0;
  gain_ = default_gain_;
  peak_index_ = 0;
  region_ = FilterRegion{0, 0};
  consistent_filter_detector_.Reset();
}

void FilterAnalyzer::Update(kivocore::span<const float> filter_time_domain,
                            const AlignedRenderView& render_view) {
  const size_t size = filter_time_domain.size();
  if (size == 0) return;
  SetRegionToAnalyze(size);
  PreProcessFilter(filter_time_domain);

  // The search starts from the held peak's present value, so a peak that has faded gives way to a
  // stronger tap in the current region; an equal one does not replace it.
  float peak_energy = h_highpass_[peak_index_] * h_highpass_[peak_index_];
  for (size_t k = region_.start_sample_; k <= region_.end_sample_; ++k) {
    const float energy = h_highpass_[k] * h_highpass_[k];
    if (energy > peak_energy) {
      peak_energy = energy;
      peak_index_ = k;
    }
  }
  delay_blocks_ = static_cast<int>(peak_index_ / kBlockSize);
  filter_length_blocks_ = static_cast<int>(size / kBlockSize);
  // This runs before Detect, so the gain step sees the consistency found at the previous update.
  UpdateFilterGain(h_highpass_, peak_index_);
  consistent_estimate_ = consistent_filter_detector_.Detect(
      h_highpass_, region_, render_view.Block(-delay_blocks_)[0], peak_index_, delay_blocks_);
}

void FilterAnalyzer::ShiftPartitions(int partitions) {
  const int n = static_cast<int>(h_highpass_.size());
  const int taps = partitions * static_cast<int>(kBlockSize);
  if (taps == 0 || n == 0) return;
  // A shift by the whole length or more leaves no tap to keep.
  if (std::abs(taps) >= n) {
    Reset();
    return;
  }
  // One partition up moves tap 100 to 164 and zeros taps 0 to 63. Copying from the back keeps
  // overlapping taps from being overwritten before they are read.
  if (taps > 0) {
    std::move_backward(h_highpass_.begin(), h_highpass_.end() - taps, h_highpass_.end());
    std::fill(h_highpass_.begin(), h_highpass_.begin() + taps, 0.f);
  } else {
    std::move(h_highpass_.begin() - taps, h_highpass_.end(), h_highpass_.begin());
    std::fill(h_highpass_.end() + taps, h_highpass_.end(), 0.f);
  }
  const int peak = std::min(std::max(static_cast<int>(peak_index_) + taps, 0), n - 1);
  peak_index_ = static_cast<size_t>(peak);
  delay_blocks_ = static_cast<int>(peak_index_ / kBlockSize);
  consistent_filter_detector_.ShiftPartitions(partitions, h_highpass_.size());
}

void FilterAnalyzer::ConsistentFilterDetector::ShiftPartitions(int partitions,
                                                               size_t filter_size) {
  const auto shifted = [&](size_t k) {
    const long moved = static_cast<long>(k) + partitions * static_cast<long>(kBlockSize);
    return static_cast<size_t>(std::min(std::max(moved, 0l), static_cast<long>(filter_size)));
  };
  filter_floor_low_limit_ = shifted(filter_floor_low_limit_);
  // Zero stands for no upper limit, so it must not be shifted into a real one.
  if (filter_floor_high_limit_ != 0) filter_floor_high_limit_ = shifted(filter_floor_high_limit_);
  // The reference follows the peak's delay, which keeps the count collected so far.
  consistent_delay_reference_ += partitions;
}

void FilterAnalyzer::UpdateFilterGain(kivocore::span<const float> filter, size_t peak_index) {
  const float peak = std::fabs(filter[peak_index]);
  // After five seconds of blocks a consistent filter's peak is taken as it is, even if lower.
  // Otherwise the gain can only rise, and a gain of zero stays zero.
  if (++blocks_since_reset_ > kBlocksBeforeGainMayFall && consistent_estimate_) {
    gain_ = peak;
  } else if (gain_ != 0.f) {
    gain_ = std::max(gain_, peak);
  }
  if (bounded_erl_ && gain_ != 0.f) gain_ = std::max(gain_, 0.01f);
}

void FilterAnalyzer::PreProcessFilter(kivocore::span<const float> filter_time_domain) {
  h_highpass_.resize(filter_time_domain.size());
  std::fill(h_highpass_.begin() + region_.start_sample_,
            h_highpass_.begin() + region_.end_sample_ + 1, 0.f);
  // Taps 0 and 1 are left at zero, as they lack two earlier taps. Reading the raw filter lets the
  // filtering run on across region borders.
  for (size_t k = std::max<size_t>(2, region_.start_sample_); k <= region_.end_sample_; ++k) {
    h_highpass_[k] = kHighPass[0] * filter_time_domain[k] +
                     kHighPass[1] * filter_time_domain[k - 1] +
                     kHighPass[2] * filter_time_domain[k - 2];
  }
}

void FilterAnalyzer::SetRegionToAnalyze(size_t filter_size) {
  const size_t end = filter_size - 1;
  // With 832 taps the regions run from 0..63 to 768..831, then start over. After a reset the first
  // is 1..64, since end_sample_ is then 0.
  region_.start_sample_ = region_.end_sample_ >= end ? 0 : region_.end_sample_ + 1;
  region_.end_sample_ = std::min(region_.start_sample_ + kBlockSize - 1, end);
}

// The limit is an amplitude; squared and times 64 it compares with a block's energy, so 100 would
// give 640000.
FilterAnalyzer::ConsistentFilterDetector::ConsistentFilterDetector(
    const EchoCanceller3Config& config)
    : active_render_threshold_(config.render_levels.active_render_limit *
                               config.render_levels.active_render_limit * kFftLengthBy2) {
  Reset();
}

void FilterAnalyzer::ConsistentFilterDetector::Reset() {
  significant_peak_ = false;
  filter_floor_accum_ = 0.f;
  filter_secondary_peak_ = 0.f;
  filter_floor_low_limit_ = 0;
  filter_floor_high_limit_ = 0;
  consistent_estimate_counter_ = 0;
  // Delays are not negative, so the first clear peak after a reset sets the reference.
  consistent_delay_reference_ = -10;
}

bool FilterAnalyzer::ConsistentFilterDetector::Detect(kivocore::span<const float> filter,
                                                      const FilterRegion& region,
                                                      kivocore::span<const float> x_block,
                                                      size_t peak_index, int delay_blocks) {
  const size_t n = filter.size();
  if (region.start_sample_ == 0) {
    filter_floor_accum_ = 0.f;
    filter_secondary_peak_ = 0.f;
    // Taps from 64 before the peak to 127 after it stay out of the floor: a peak at 300 of 832
    // gives limits 236 and 428, leaving 236 + 832 - 428 = 640 taps. With fewer than 128 taps after
    // the peak the upper limit is 0, and the second loop below then counts the peak itself, so it
    // cannot stand clear.
    filter_floor_low_limit_ = peak_index < 64 ? 0 : peak_index - 64;
    filter_floor_high_limit_ = peak_index + 129 > n ? 0 : peak_index + 128;
  }
  const auto accumulate_floor = [&](size_t k) {
    const float magnitude = std::fabs(filter[k]);
    filter_floor_accum_ += magnitude;
    filter_secondary_peak_ = std::max(filter_secondary_peak_, magnitude);
  };
  for (size_t k = region.start_sample_;
       k < std::min(region.end_sample_ + 1, filter_floor_low_limit_); ++k) {
    accumulate_floor(k);
  }
  for (size_t k = std::max(filter_floor_high_limit_, region.start_sample_); k <= region.end_sample_;
       ++k) {
    accumulate_floor(k);
  }

  if (region.end_sample_ == n - 1) {
    const float filter_floor =
        filter_floor_accum_ /
        static_cast<float>(filter_floor_low_limit_ + n - filter_floor_high_limit_);
    const float peak = std::fabs(filter[peak_index]);
    significant_peak_ = peak > 10.f * filter_floor && peak > 2.f * filter_secondary_peak_;
  }

  // Losing the clear peak or active render only pauses the count, so a consistent result outlasts
  // render pauses; a clear peak at another delay sets it back to zero.
  if (significant_peak_) {
    float x_energy = 0.f;
    for (float x : x_block) x_energy += x * x;
    const bool active_render = x_energy > active_render_threshold_;
    if (consistent_delay_reference_ == delay_blocks) {
      if (active_render) ++consistent_estimate_counter_;
    } else {
      consistent_estimate_counter_ = 0;
      consistent_delay_reference_ = delay_blocks;
    }
  }
  return consistent_estimate_counter_ > kBlocksForConsistency;
}

}  // namespace webrtcimported
