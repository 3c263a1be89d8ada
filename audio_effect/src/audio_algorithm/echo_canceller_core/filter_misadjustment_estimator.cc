/*
 * Smooths the ratio of error to capture energy, one step per group of n_blocks_ calls to Update,
 * into the value that IsAdjustmentNeeded tests and GetMisadjustment turns into a scale.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_misadjustment_estimator.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {

void FilterMisadjustmentEstimator::Update(const SubtractorOutput& output) {
  e2_acum_ += output.e2_main;
  y2_acum_ += output.y2;
  if (++n_blocks_acum_ == n_blocks_) {
    // Enough capture (amplitude 200 over four blocks) for a decision.
    if (y2_acum_ > n_blocks_ * 200.f * 200.f * kBlockSize) {
      const float update = e2_acum_ / y2_acum_;
      if (e2_acum_ > n_blocks_ * 7500.f * 7500.f * kBlockSize) {
        overhang_ = 4;
      } else {
        overhang_ = std::max(overhang_ - 1, 0);
      }
      // The ratio may fall at once but rises only while overhang_ is positive: a loud error sets
      // 4, which lets that group and the next three evaluated ones raise it.
      if (inv_misadjustment_ > update || overhang_ > 0) {
        inv_misadjustment_ += 0.1f * (update - inv_misadjustment_);
      }
    }
    e2_acum_ = 0.f;
    y2_acum_ = 0.f;
    n_blocks_acum_ = 0;
  }
}

float FilterMisadjustmentEstimator::GetMisadjustment() const {
  // Only asked for when IsAdjustmentNeeded, so the root is above 3.
  return 2.f / std::sqrt(inv_misadjustment_);
}

void FilterMisadjustmentEstimator::Reset() {
  e2_acum_ = 0.f;
  y2_acum_ = 0.f;
  n_blocks_acum_ = 0;
  inv_misadjustment_ = 0.f;
  overhang_ = 0;
}

}  // namespace webrtcimported
