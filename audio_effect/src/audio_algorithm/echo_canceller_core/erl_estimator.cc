/*
 * Tracks low capture-to-render power ratios while the filter has converged. The estimates start at
 * the maximum, move a tenth of the way towards a lower ratio when the render is loud enough and,
 * once their hold runs out, double per processed block up to the maximum. Blocks in the start-up
 * period or without convergence leave both estimates and holds as they are.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/erl_estimator.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

namespace {

constexpr float kMinimumErl = 0.01f;
constexpr float kMaximumErl = 1000.f;
constexpr int kHoldBlocks = 1000;
constexpr float kX2BandEnergyThreshold = 44015068.0f;

}  // namespace

ErlEstimator::ErlEstimator(size_t startup_phase_length_blocks)
    : startup_phase_length_blocks_(startup_phase_length_blocks) {
  erl_.fill(kMaximumErl);
  hold_counters_.fill(0);
  erl_time_domain_ = kMaximumErl;
  hold_counter_time_domain_ = 0;
}

void ErlEstimator::Update(bool converged_filter,
                          const std::array<float, kFftLengthBy2Plus1>& render_spectrum,
                          const std::array<float, kFftLengthBy2Plus1>& capture_spectrum) {
  const auto& X2 = render_spectrum;
  const auto& Y2 = capture_spectrum;
  if (++blocks_since_reset_ < startup_phase_length_blocks_ || !converged_filter) return;

  // Only lowering updates count; the hold keeps a low value from creeping up.
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    // The threshold also keeps the division away from zero render power.
    if (X2[k] > kX2BandEnergyThreshold) {
      const float new_erl = Y2[k] / X2[k];
      if (new_erl < erl_[k]) {
        hold_counters_[k - 1] = kHoldBlocks;
        // From 1000, a ratio of 0.5 gives 1000 - 99.95 = 900.05.
        erl_[k] += 0.1f * (new_erl - erl_[k]);
        erl_[k] = std::max(erl_[k], kMinimumErl);
      }
    }
  }
  // A counter set to 1000 above is 999 after this line, so without new lows doubling starts 999
  // processed blocks later; from 0.01, 17 doublings reach the cap.
  for (int& counter : hold_counters_) --counter;
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    if (hold_counters_[k - 1] <= 0) erl_[k] = std::min(2.f * erl_[k], kMaximumErl);
  }
  // The edge bins have no hold counter and copy their neighbours.
  erl_[0] = erl_[1];
  erl_[kFftLengthBy2] = erl_[kFftLengthBy2 - 1];

  const float X2_sum = block_math::Sum(X2);
  if (X2_sum > kX2BandEnergyThreshold * X2.size()) {
    const float Y2_sum = block_math::Sum(Y2);
    const float new_erl = Y2_sum / X2_sum;
    if (new_erl < erl_time_domain_) {
      hold_counter_time_domain_ = kHoldBlocks;
      erl_time_domain_ += 0.1f * (new_erl - erl_time_domain_);
      erl_time_domain_ = std::max(erl_time_domain_, kMinimumErl);
    }
  }
  --hold_counter_time_domain_;
  if (hold_counter_time_domain_ <= 0) {
    erl_time_domain_ = std::min(2.f * erl_time_domain_, kMaximumErl);
  }
}

}  // namespace webrtcimported
