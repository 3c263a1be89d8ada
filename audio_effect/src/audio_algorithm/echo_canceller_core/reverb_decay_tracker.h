// Estimates the per-block decay factor of the echo's reverberant tail from the
// main filter's impulse response, in passes of one filter block per capture
// block: the blocks after the direct path are split into early reflections
// (EarlyReverbSizer) and a late tail whose log energy is fitted by a line
// (LateReverbDecayFit).
#pragma once

#include <array>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "common_util/span.h"

namespace webrtcimported {

// Least-squares slope of N points with abscissae centred on 0, spaced by 1.
class LateReverbDecayFit {
 public:
  void Reset(int num_data_points);
  void Accumulate(float z) {
    nz_ += x_ * z;
    x_ += 1.f;
    ++n_;
  }
  bool EstimateAvailable() const { return n_ == N_ && N_ != 0; }
  // log2 energy per coefficient.
  float Estimate() const { return nn_ > 0.f ? nz_ / nn_ : 0.f; }

 private:
  float nz_ = 0.f;
  float nn_ = 0.f;
  float x_ = 0.f;
  int N_ = 0;
  int n_ = 0;
};

// How many blocks after the direct path still rise or fall faster than a
// reverberant tail would: sections of six blocks whose log-energy slope is
// smoothed across passes.
class EarlyReverbSizer {
 public:
  explicit EarlyReverbSizer(int num_blocks_to_analyze);

  void Reset();
  void Accumulate(float value, float smoothing);
  // In blocks; 0 while fewer than nine sections have been seen.
  int Estimate() const;

 private:
  std::vector<float> numerators_smooth_;
  std::vector<float> numerators_;
  int coefficients_counter_ = 0;
  int block_counter_ = 0;
  int n_sections_ = 0;
};

class ReverbDecayTracker {
 public:
  explicit ReverbDecayTracker(const EchoCanceller3Config& config);
  ReverbDecayTracker(const ReverbDecayTracker&) = delete;
  ReverbDecayTracker& operator=(const ReverbDecayTracker&) = delete;

  // quality is the linear filter's, -1 for none; a stationary block changes
  // nothing.
  void Update(kivocore::span<const float> filter, float filter_quality, int filter_delay_blocks,
              bool usable_linear_filter, bool stationary_signal);
  float Decay() const { return decay_; }

 private:
  static constexpr int kMaxFilterBlocks = 50;

  void ResetDecayEstimation();
  void EstimateDecay(kivocore::span<const float> filter, int peak_block);
  void AnalyzeFilter(kivocore::span<const float> filter);

  const int filter_length_blocks_;
  const int filter_length_coefficients_;
  const bool use_adaptive_echo_decay_;
  LateReverbDecayFit late_reverb_decay_estimator_;
  EarlyReverbSizer early_reverb_estimator_;
  int late_reverb_start_ = 3;
  int late_reverb_end_ = 3;
  int block_to_analyze_ = 0;
  int estimation_region_candidate_size_ = 0;
  bool estimation_region_identified_ = false;
  std::array<float, kMaxFilterBlocks> previous_gains_{};
  float decay_;
  float tail_gain_ = 0.f;
  float smoothing_constant_ = 0.f;
};

}  // namespace webrtcimported
