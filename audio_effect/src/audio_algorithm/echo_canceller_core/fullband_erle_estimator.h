// Estimates the ERLE over the whole band, in the log2 domain, and how well the
// linear filter currently performs: a quality between 0 and 1 from the spread
// of the instantaneous ERLE measured over groups of six blocks.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

// The ERLE of the last group of six qualifying blocks, with slowly drifting
// extremes that place it on a 0..1 quality scale.
class InstantaneousErle {
 public:
  InstantaneousErle() { Reset(); }

  void Reset();
  void ResetAccumulators();
  // Adds one block's capture and error power; true when a group completed
  // with a new value.
  bool Update(float Y2_sum, float E2_sum);

  // -10 while no value is held.
  float GetInstErleLog2() const { return erle_log2_; }
  float GetQualityEstimate() const { return inst_quality_estimate_; }

 private:
  void UpdateMaxMin();
  void UpdateQualityEstimate();

  float erle_log2_;
  float inst_quality_estimate_;
  float max_erle_log2_;
  float min_erle_log2_;
  float Y2_acum_;
  float E2_acum_;
  int num_points_;
};

class FullbandErleEstimator {
 public:
  FullbandErleEstimator(float min_erle, float max_erle_lf);
  FullbandErleEstimator(const FullbandErleEstimator&) = delete;
  FullbandErleEstimator& operator=(const FullbandErleEstimator&) = delete;

  void Reset();
  void Update(const std::array<float, kFftLengthBy2Plus1>& X2,
              const std::array<float, kFftLengthBy2Plus1>& Y2,
              const std::array<float, kFftLengthBy2Plus1>& E2, bool converged_filter);

  float FullbandErleLog2() const { return erle_time_domain_log2_; }
  // -1 while the instantaneous ERLE holds no value.
  float GetInstLinearQualityEstimate() const {
    return instantaneous_erle_.GetInstErleLog2() == kNoValue
               ? -1.f
               : instantaneous_erle_.GetQualityEstimate();
  }

 private:
  static constexpr float kNoValue = -10.f;

  int hold_counter_time_domain_;
  float erle_time_domain_log2_;
  const float min_erle_log2_;
  const float max_erle_lf_log2_;
  InstantaneousErle instantaneous_erle_;
};

}  // namespace webrtcimported
