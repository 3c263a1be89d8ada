/*
 * Estimates how fast the echo path's reverberant energy falls per block from the linear filter's
 * coefficients. Update analyses one filter block per call and, after the last block, closes the
 * pass in EstimateDecay, which adjusts the decay and chooses the region for the next pass. The
 * region found in one pass is therefore fitted in the following one. Log energies feed both a late
 * line fit and a set of sliding sections that measure how far the early reflections reach.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_decay_tracker.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

namespace {

constexpr int kEarlyReverbMinSizeBlocks = 3;
constexpr int kBlocksPerSection = 6;
constexpr float kMaxDecay = 0.95f;
constexpr float kMinDecay = 0.02f;
// Section numerators of an energy rising by 1.1 and falling by 0.8 per block.
constexpr float kEarlyReverbFirstPointAtLinearRegressors = 10137.791f;
// Both limits are the log2 slope per coefficient times N * (N * N - 1) / 12 for the N = 384
// coefficients of a section: log2(0.8) / 64 * 4718560 is about -23735.
constexpr float kEarlyReverbDecayAtLinearRegressors = -23734.953f;
// Sections 0..8 are candidates for early reflections, the rest is the tail.
constexpr int kEarlySections = 9;

float BlockEnergyAverage(kivocore::span<const float> h, int block) {
  const size_t start = static_cast<size_t>(block) * kFftLengthBy2;
  float sum = 0.f;
  for (size_t i = 0; i < kFftLengthBy2; ++i) sum += h[start + i] * h[start + i];
  return sum / kFftLengthBy2;
}

// The largest squared coefficient of the block (the first on ties).
float BlockEnergyPeak(kivocore::span<const float> h, int block) {
  const size_t start = static_cast<size_t>(block) * kFftLengthBy2;
  float peak = 0.f;
  for (size_t i = 0; i < kFftLengthBy2; ++i) peak = std::max(peak, h[start + i] * h[start + i]);
  return peak;
}

}  // namespace

void LateReverbDecayFit::Reset(int num_data_points) {
  const float n = static_cast<float>(num_data_points);
  nz_ = 0.f;
  // This is the sum of squares of N points one apart and centred on zero. For N = 4 the points run
  // from -1.5 to 1.5 and give 5, and x_ starts at -1.5.
  nn_ = n * (n * n - 1.f) * 0.083333336f;
  x_ = num_data_points > 0 ? -n * 0.5f + 0.5f : 0.f;
  N_ = num_data_points;
  n_ = 0;
}

// Section s spans blocks s to s + 5. Too few blocks leave no sections, and Estimate then returns
// 0.
EarlyReverbSizer::EarlyReverbSizer(int num_blocks_to_analyze)
    : numerators_smooth_(
          static_cast<size_t>(std::max(num_blocks_to_analyze - kBlocksPerSection, 0)), 0.f),
      numerators_(numerators_smooth_.size(), 0.f) {}

// The smoothed numerators and n_sections_ are kept, so section slopes go on averaging across
// passes.
void EarlyReverbSizer::Reset() {
  coefficients_counter_ = 0;
  std::fill(numerators_.begin(), numerators_.end(), 0.f);
  block_counter_ = 0;
}

void EarlyReverbSizer::Accumulate(float value, float smoothing) {
  // Each coefficient belongs to the six sections that share its block.
  const int first_section = std::max(block_counter_ - (kBlocksPerSection - 1), 0);
  // Blocks near the end would start sections that do not exist, so the newest section is capped.
  const int last_section = std::min(block_counter_, static_cast<int>(numerators_.size()) - 1);
  // 191.5 is the centre of a section's 384 positions. In block 7 with section 7 present, the first
  // coefficient weighs -191.5 there and 64 more in each earlier section, up to 128.5 in section 2.
  const float x = static_cast<float>(coefficients_counter_) - 191.5f;
  const float increment = static_cast<float>(kFftLengthBy2) * value;
  float add = x * value + static_cast<float>(block_counter_ - last_section) * increment;
  for (int section = last_section; section >= first_section; --section) {
    numerators_[static_cast<size_t>(section)] += add;
    add += increment;
  }
  if (++coefficients_counter_ == static_cast<int>(kFftLengthBy2)) {
    // Section block_counter_ - 5 has now received all six of its blocks, so only here is its
    // numerator complete enough to smooth.
    if (block_counter_ >= kBlocksPerSection - 1) {
      const int section = block_counter_ - (kBlocksPerSection - 1);
      if (section < static_cast<int>(numerators_.size())) {
        float& smooth = numerators_smooth_[static_cast<size_t>(section)];
        smooth += smoothing * (numerators_[static_cast<size_t>(section)] - smooth);
        n_sections_ = section + 1;
      }
    }
    ++block_counter_;
    coefficients_counter_ = 0;
  }
}

int EarlyReverbSizer::Estimate() const {
  if (n_sections_ < kEarlySections) return 0;
  // With exactly nine sections there is no tail to compare against, so only
  // the rising and falling limits decide.
  const bool has_tail = n_sections_ > kEarlySections;
  // The lowest numerator belongs to the steepest fall in the tail. If it is -40000, an early
  // section must lie below -36000 to count as decaying fast.
  const float tail_min = has_tail ? *std::min_element(numerators_smooth_.begin() + kEarlySections,
                                                      numerators_smooth_.begin() + n_sections_)
                                  : 0.f;
  int early_reverb_size_minus_1 = 0;
  for (int k = 0; k < kEarlySections; ++k) {
    const float numerator = numerators_smooth_[static_cast<size_t>(k)];
    const bool decays_fast = numerator < kEarlyReverbDecayAtLinearRegressors &&
                             (!has_tail || numerator < 0.9f * tail_min);
    if (numerator > kEarlyReverbFirstPointAtLinearRegressors || decays_fast) {
      early_reverb_size_minus_1 = k;
    }
  }
  // The last matching section sets the size: a match in section 3 returns 4, while a match in
  // section 0 alone returns 0, as no match does.
  return early_reverb_size_minus_1 == 0 ? 0 : early_reverb_size_minus_1 + 1;
}

// The sign of default_len selects the mode and its magnitude the starting decay: -0.8 adapts from
// 0.8, while 0.8 stays fixed.
ReverbDecayTracker::ReverbDecayTracker(const EchoCanceller3Config& config)
    : filter_length_blocks_(
          static_cast<int>(std::min<size_t>(config.filter.main.length_blocks, kMaxFilterBlocks))),
      filter_length_coefficients_(filter_length_blocks_ * static_cast<int>(kFftLengthBy2)),
      use_adaptive_echo_decay_(config.echo_path_strength.default_len < 0.f),
      early_reverb_estimator_(filter_length_blocks_ - kEarlyReverbMinSizeBlocks),
      decay_(std::fabs(config.echo_path_strength.default_len)) {}

void ReverbDecayTracker::Update(kivocore::span<const float> filter, float filter_quality,
                                int filter_delay_blocks, bool usable_linear_filter,
                                bool stationary_signal) {
  if (stationary_signal) return;
  const int filter_size = static_cast<int>(filter.size());
  // The delay limit leaves at least one block after the three skipped behind the peak, which keeps
  // the block indexes in EstimateDecay within the filter.
  const bool estimation_feasible = filter_delay_blocks <= filter_length_blocks_ - 4 &&
                                   filter_size == filter_length_coefficients_ &&
                                   filter_delay_blocks > 0 && usable_linear_filter;
  if (!estimation_feasible) {
    ResetDecayEstimation();
    return;
  }
  if (!use_adaptive_echo_decay_) return;
  // Holds the best quality seen during the pass; while it is zero the analysis does not advance.
  smoothing_constant_ = std::max(0.2f * filter_quality, smoothing_constant_);
  if (smoothing_constant_ == 0.f) return;
  if (block_to_analyze_ < filter_length_blocks_) {
    AnalyzeFilter(filter);
    ++block_to_analyze_;
  } else {
    EstimateDecay(filter, filter_delay_blocks);
  }
}

// Drops the pass in progress but keeps decay_, so the last estimate survives a spell with an
// unusable filter.
void ReverbDecayTracker::ResetDecayEstimation() {
  early_reverb_estimator_.Reset();
  late_reverb_decay_estimator_.Reset(0);
  block_to_analyze_ = 0;
  estimation_region_candidate_size_ = 0;
  estimation_region_identified_ = false;
  smoothing_constant_ = 0.f;
  late_reverb_start_ = 0;
  late_reverb_end_ = 0;
}

void ReverbDecayTracker::EstimateDecay(kivocore::span<const float> filter, int peak_block) {
  // The next pass starts three blocks after the peak, so the early size and the candidate region
  // are both counted from there.
  block_to_analyze_ = std::min(peak_block + kEarlyReverbMinSizeBlocks, filter_length_blocks_);
  const int last_block = static_cast<int>(filter.size() / kFftLengthBy2) - 1;
  // The block after the early reflections; at the filter's end that is the
  // last block itself.
  const float first_reverb_gain =
      BlockEnergyAverage(filter, std::min(block_to_analyze_, last_block));
  tail_gain_ = BlockEnergyAverage(filter, last_block);
  const float peak_energy = BlockEnergyPeak(filter, peak_block);
  const bool sufficient_reverb_decay = first_reverb_gain > 4.f * tail_gain_;
  const bool valid_filter = first_reverb_gain > 2.f * tail_gain_ && peak_energy < 100.f;

  const int early_reverb_size = early_reverb_estimator_.Estimate();
  const int late_reverb_size = std::max(estimation_region_candidate_size_ - early_reverb_size, 0);
  if (late_reverb_size >= 5) {
    if (valid_filter && late_reverb_decay_estimator_.EstimateAvailable()) {
      // Turns a log2 slope per coefficient into an energy factor per block: -0.005 gives 2^-0.32,
      // about 0.8.
      float decay = std::pow(2.0f, late_reverb_decay_estimator_.Estimate() * kFftLengthBy2);
      // Limits the target's fall to 3% per pass. From 0.8, a fitted 0.5 becomes 0.776, and a
      // smoothing constant of 0.2 then moves decay_ to 0.7952.
      decay = std::max(0.97f * decay_, decay);
      decay = std::min(decay, kMaxDecay);
      decay = std::max(decay, kMinDecay);
      decay_ += smoothing_constant_ * (decay - decay_);
    }
    // Sized for the next pass, and only after the finished fit has been read above.
    late_reverb_decay_estimator_.Reset(late_reverb_size * static_cast<int>(kFftLengthBy2));
    late_reverb_start_ = peak_block + kEarlyReverbMinSizeBlocks + early_reverb_size;
    // With the peak at block 2, a candidate region of 8 blocks and an early size of 2, the fit
    // covers blocks 7 to 12, six blocks or 384 points.
    late_reverb_end_ = block_to_analyze_ + estimation_region_candidate_size_ - 1;
  } else {
    late_reverb_decay_estimator_.Reset(0);
    late_reverb_start_ = 0;
    late_reverb_end_ = 0;
  }
  // Starting the pass as identified keeps the candidate size at zero, so a filter without a clear
  // decay gets no late region from that pass.
  estimation_region_identified_ = !(valid_filter && sufficient_reverb_decay);
  estimation_region_candidate_size_ = 0;
  smoothing_constant_ = 0.f;
  early_reverb_estimator_.Reset();
}

void ReverbDecayTracker::AnalyzeFilter(kivocore::span<const float> filter) {
  const size_t start = static_cast<size_t>(block_to_analyze_) * kFftLengthBy2;
  std::array<float, kFftLengthBy2> h2;
  for (size_t i = 0; i < kFftLengthBy2; ++i) h2[i] = filter[start + i] * filter[start + i];

  // The lower bound keeps the gain positive, so an all-zero block that stays zero is not taken for
  // adapting.
  const float gain = std::max(block_math::Sum(h2) / kFftLengthBy2, 1e-32f);
  float& previous_gain = previous_gains_[static_cast<size_t>(block_to_analyze_)];
  const bool adapting = previous_gain > 1.1f * gain || previous_gain < 0.9f * gain;
  const bool above_noise_floor = gain > tail_gain_;
  previous_gain = gain;

  // Latches for the rest of the pass: the region is an unbroken run from the first analysed block,
  // ended by a gain change of roughly 10% since the last visit or a gain not above the last
  // block's.
  estimation_region_identified_ = estimation_region_identified_ || adapting || !above_noise_floor;
  if (!estimation_region_identified_) ++estimation_region_candidate_size_;

  if (block_to_analyze_ <= late_reverb_end_) {
    const bool in_late_region = block_to_analyze_ >= late_reverb_start_;
    for (size_t i = 0; i < kFftLengthBy2; ++i) {
      // The offset keeps the logarithm finite for zero coefficients, at about -33.
      const float z = FastApproxLog2f(static_cast<float>(static_cast<double>(h2[i]) + 1e-10));
      if (in_late_region) late_reverb_decay_estimator_.Accumulate(z);
      early_reverb_estimator_.Accumulate(z, smoothing_constant_);
    }
  }
}

}  // namespace webrtcimported
