/*
 * Tracks a single ERLE over the whole spectrum in the log2 domain. Converged blocks with enough
 * render energy feed InstantaneousErle, which pools six of them into one ratio and rates it
 * against its recent extremes. FullbandErleEstimator smooths that ratio within its limits, holds
 * the result for a while and then lets it sink to the minimum.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fullband_erle_estimator.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

namespace {

// Keeps the logarithm finite when the capture energy is 0: log2 of 0.001 is about -10.
constexpr float kEpsilon = 1e-3f;
constexpr float kX2BandEnergyThreshold = 44015068.0f;
constexpr int kBlocksToHoldErle = 100;
constexpr int kPointsToAccumulate = 6;

}  // namespace

void InstantaneousErle::Reset() {
  ResetAccumulators();
  max_erle_log2_ = -10.f;
  min_erle_log2_ = 33.f;
  inst_quality_estimate_ = 0.f;
}

// Leaves the extremes in place, so that the quality scale outlasts a pause in the updates.
void InstantaneousErle::ResetAccumulators() {
  erle_log2_ = -10.f;
  inst_quality_estimate_ = 0.f;
  num_points_ = 0;
  E2_acum_ = 0.f;
  Y2_acum_ = 0.f;
}

bool InstantaneousErle::Update(float Y2_sum, float E2_sum) {
  bool update_estimates = false;
  E2_acum_ += E2_sum;
  Y2_acum_ += Y2_sum;
  ++num_points_;
  if (num_points_ == kPointsToAccumulate) {
    // A group without error energy gives no ratio, but its sums are still cleared below.
    if (E2_acum_ > 0.f) {
      update_estimates = true;
      erle_log2_ = FastApproxLog2f(Y2_acum_ / E2_acum_ + kEpsilon);
    }
    num_points_ = 0;
    E2_acum_ = 0.f;
    Y2_acum_ = 0.f;
  }
  if (update_estimates) {
    UpdateMaxMin();
    UpdateQualityEstimate();
  }
  return update_estimates;
}

void InstantaneousErle::UpdateMaxMin() {
  // The extremes drift towards each other so that old outliers fade.
  if (erle_log2_ > max_erle_log2_) {
    max_erle_log2_ = erle_log2_;
  } else {
    max_erle_log2_ = static_cast<float>(max_erle_log2_ - 0.0004);
  }
  if (erle_log2_ < min_erle_log2_) {
    min_erle_log2_ = erle_log2_;
  } else {
    min_erle_log2_ = static_cast<float>(min_erle_log2_ + 0.0004);
  }
}

void InstantaneousErle::UpdateQualityEstimate() {
  const float alpha = 0.07f;
  float quality = 0.f;
  // The first ratio after a Reset sets both extremes to itself, which would divide by 0; the
  // quality stays 0 then.
  if (max_erle_log2_ > min_erle_log2_) {
    quality = (erle_log2_ - min_erle_log2_) / (max_erle_log2_ - min_erle_log2_);
  }
  if (quality > inst_quality_estimate_) {
    inst_quality_estimate_ = quality;
  } else {
    inst_quality_estimate_ += alpha * (quality - inst_quality_estimate_);
  }
}

FullbandErleEstimator::FullbandErleEstimator(float min_erle, float max_erle_lf)
    : min_erle_log2_(FastApproxLog2f(min_erle + kEpsilon)),
      max_erle_lf_log2_(FastApproxLog2f(max_erle_lf + kEpsilon)) {
  Reset();
}

void FullbandErleEstimator::Reset() {
  instantaneous_erle_.Reset();
  erle_time_domain_log2_ = min_erle_log2_;
  hold_counter_time_domain_ = 0;
}

void FullbandErleEstimator::Update(const std::array<float, kFftLengthBy2Plus1>& X2,
                                   const std::array<float, kFftLengthBy2Plus1>& Y2,
                                   const std::array<float, kFftLengthBy2Plus1>& E2,
                                   bool converged_filter) {
  if (converged_filter) {
    const float X2_sum = block_math::Sum(X2);
    if (X2_sum > kX2BandEnergyThreshold * X2.size()) {
      const float Y2_sum = block_math::Sum(Y2);
      const float E2_sum = block_math::Sum(E2);
      if (instantaneous_erle_.Update(Y2_sum, E2_sum)) {
        // The decrement below already counts this block, so the decay starts 99 blocks later
        // unless another group completes.
        hold_counter_time_domain_ = kBlocksToHoldErle;
        erle_time_domain_log2_ +=
            0.1f * (instantaneous_erle_.GetInstErleLog2() - erle_time_domain_log2_);
        erle_time_domain_log2_ =
            std::max(min_erle_log2_, std::min(max_erle_lf_log2_, erle_time_domain_log2_));
      }
    }
  }
  --hold_counter_time_domain_;
  if (hold_counter_time_domain_ <= 0) {
    erle_time_domain_log2_ = std::max(min_erle_log2_, erle_time_domain_log2_ - 0.044f);
  }
  // The counter runs on below 0, so this happens once per expired hold and drops a partly filled
  // group, whose old blocks would otherwise mix with new ones.
  if (hold_counter_time_domain_ == 0) instantaneous_erle_.ResetAccumulators();
}

}  // namespace webrtcimported
