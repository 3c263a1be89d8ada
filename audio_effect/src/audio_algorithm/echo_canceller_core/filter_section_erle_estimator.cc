/*
 * Update works in a fixed order, each step reading members that the one before has filled: echo
 * power summed up over the filter sections, the class of each bin, the correction factors, then
 * the corrected ERLE. The factors are learned in converged blocks but applied in all of them.
 * Section boundaries are laid out once at construction, short sections first, and serve both the
 * filter partitions and the render blocks that belong to them.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/filter_section_erle_estimator.h"

#include <algorithm>
#include <numeric>

namespace webrtcimported {

namespace {

// Subband s covers bins from entry s up to, but not including, entry s + 1. Bin 0 lies outside
// these ranges and so outside the power sums, though FormSubbandMap gives it subband 0.
constexpr std::array<size_t, FilterSectionErleEstimator::kSubbands + 1> kBandBoundaries = {
    1, 8, 16, 24, 32, 48, kFftLengthBy2Plus1};
constexpr float kX2BandEnergyThreshold = 44015068.0f;
constexpr int kUpdatesBeforeCorrection = 50;

std::array<size_t, kFftLengthBy2Plus1> FormSubbandMap() {
  std::array<size_t, kFftLengthBy2Plus1> map;
  size_t subband = 1;
  for (size_t k = 0; k < map.size(); ++k) {
    // One step per bin is enough because the boundaries lie more than one bin apart: bin 7 stays
    // in subband 0, bin 8 moves to 1. The last boundary equals the map's size, so the index stays
    // in range.
    if (k >= kBandBoundaries[subband]) ++subband;
    map[k] = subband - 1;
  }
  return map;
}

std::array<float, FilterSectionErleEstimator::kSubbands> SetMaxErleSubbands(
    float max_erle_low, float max_erle_high, size_t limit_subband_low) {
  std::array<float, FilterSectionErleEstimator::kSubbands> max_erle;
  std::fill(max_erle.begin(), max_erle.begin() + limit_subband_low, max_erle_low);
  std::fill(max_erle.begin() + limit_subband_low, max_erle.end(), max_erle_high);
  return max_erle;
}

// The headroom in blocks, kept small enough that every section still has a
// block of its own.
size_t DelayHeadroomBlocks(const EchoCanceller3Config& config) {
  const size_t blocks = config.filter.main.length_blocks;
  const size_t sections = std::max<size_t>(1, std::min(config.erle.num_sections, blocks));
  // With at least one filter block, sections cannot exceed blocks and the unsigned difference
  // cannot wrap. 12 blocks and 4 sections limit the headroom to 8.
  return std::min(config.delay.delay_headroom_samples / kBlockSize, blocks - sections);
}

std::vector<size_t> SetSectionsBoundaries(size_t delay_headroom_blocks, size_t num_blocks,
                                          size_t num_sections) {
  std::vector<size_t> boundaries(num_sections + 1);
  // A single section starts at block 0 and leaves the headroom out of account.
  if (num_sections == 1) {
    boundaries[0] = 0;
    boundaries[1] = num_blocks;
    return boundaries;
  }
  // The headroom blocks belong to no section. 13 blocks with a headroom of 1 and 3 sections give
  // sizes 2, 4, 6 and boundaries 1, 3, 7, 13.
  const std::vector<size_t> sizes =
      FilterSectionErleEstimator::SectionSizes(num_blocks - delay_headroom_blocks, num_sections);
  size_t idx = 0;
  size_t current_size_block = 0;
  boundaries[0] = delay_headroom_blocks;
  for (size_t k = delay_headroom_blocks; k < num_blocks; ++k) {
    ++current_size_block;
    if (current_size_block >= sizes[idx]) {
      ++idx;
      // Leaves before the next pass would read sizes beyond its last entry.
      if (idx == num_sections) break;
      boundaries[idx] = k + 1;
      current_size_block = 0;
    }
  }
  boundaries[num_sections] = num_blocks;
  return boundaries;
}

}  // namespace

std::vector<size_t> FilterSectionErleEstimator::SectionSizes(size_t num_blocks,
                                                             size_t num_sections) {
  size_t remaining_blocks = num_blocks;
  size_t remaining_sections = num_sections;
  size_t estimator_size = 2;
  size_t idx = 0;
  std::vector<size_t> sizes(num_sections);
  // Sizes double while the blocks left exceed what the remaining sections would take at the
  // current size. For 12 blocks in 3 sections, 12 > 6 gives 2, then 10 > 8 gives 4, and the last
  // section gets 6.
  while (remaining_sections > 1 && remaining_blocks > estimator_size * remaining_sections) {
    sizes[idx] = estimator_size;
    remaining_blocks -= estimator_size;
    --remaining_sections;
    estimator_size *= 2;
    ++idx;
  }
  const size_t last_groups_size = remaining_blocks / remaining_sections;
  for (; idx < num_sections; ++idx) sizes[idx] = last_groups_size;
  // The division's remainder goes to the last section: 5 blocks in 3 sections never enter the
  // doubling loop and become 1, 1, 3.
  sizes[num_sections - 1] += remaining_blocks - last_groups_size * remaining_sections;
  return sizes;
}

// Members are initialised in the order the header declares them. max_erle_ reads band_to_subband_,
// and the boundaries read the headroom, block and section counts, so those have to stay declared
// earlier.
FilterSectionErleEstimator::FilterSectionErleEstimator(const EchoCanceller3Config& config)
    : min_erle_(config.erle.min),
      num_sections_(std::max<size_t>(
          1, std::min(config.erle.num_sections, config.filter.main.length_blocks))),
      num_blocks_(config.filter.main.length_blocks),
      delay_headroom_blocks_(DelayHeadroomBlocks(config)),
      band_to_subband_(FormSubbandMap()),
      max_erle_(SetMaxErleSubbands(config.erle.max_low, config.erle.max_high,
                                   band_to_subband_[kFftLengthBy2 / 2])),
      section_boundaries_blocks_(
          SetSectionsBoundaries(delay_headroom_blocks_, num_blocks_, num_sections_)),
      S2_section_accum_(num_sections_),
      erle_estimators_(num_sections_),
      correction_factors_(num_sections_) {
  Reset();
}

// Factors of 1 pass the average ERLE through unchanged, apart from its limits, until enough
// updates were seen. S2_section_accum_ needs no reset, as Update rewrites it before reading it.
void FilterSectionErleEstimator::Reset() {
  erle_.fill(min_erle_);
  for (auto& erle : erle_estimators_) erle.fill(min_erle_);
  erle_ref_.fill(min_erle_);
  for (auto& factor : correction_factors_) factor.fill(1.0f);
  num_updates_.fill(0);
  n_active_sections_.fill(0);
}

void FilterSectionErleEstimator::Update(
    const AlignedRenderView& render_view,
    kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response,
    const std::array<float, kFftLengthBy2Plus1>& X2,
    const std::array<float, kFftLengthBy2Plus1>& Y2,
    const std::array<float, kFftLengthBy2Plus1>& E2,
    const std::array<float, kFftLengthBy2Plus1>& average_erle, bool converged_filter) {
  ComputeEchoEstimatePerFilterSection(render_view, filter_frequency_response);
  ComputeActiveFilterSections();
  if (converged_filter) UpdateCorrectionFactors(X2, Y2, E2);
  for (size_t k = 0; k < kFftLengthBy2; ++k) {
    const size_t subband = band_to_subband_[k];
    const float correction = correction_factors_[n_active_sections_[k]][subband];
    erle_[k] = std::min(std::max(average_erle[k] * correction, min_erle_), max_erle_[subband]);
  }
}

void FilterSectionErleEstimator::ComputeEchoEstimatePerFilterSection(
    const AlignedRenderView& render_view,
    kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response) {
  const SpectrumRing& spectrum_ring = render_view.GetSpectrumBuffer();
  // The render index starts at the block that meets the first section's first partition and then
  // advances with the partitions across section borders, so the sections have to be walked in
  // order.
  int idx = spectrum_ring.OffsetIndex(static_cast<int>(render_view.Position()),
                                      static_cast<int>(section_boundaries_blocks_[0]));
  const size_t num_partitions = filter_frequency_response.size();
  for (size_t section = 0; section < num_sections_; ++section) {
    std::array<float, kFftLengthBy2Plus1> X2_section{};
    std::array<float, kFftLengthBy2Plus1> H2_section{};
    // The filter may hold fewer partitions than num_blocks_. A section wholly beyond its end then
    // adds no echo power.
    const size_t end = std::min(section_boundaries_blocks_[section + 1], num_partitions);
    for (size_t block = section_boundaries_blocks_[section]; block < end; ++block) {
      const auto& X2 = spectrum_ring.buffer[static_cast<size_t>(idx)];
      const auto& H2 = filter_frequency_response[block];
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
        X2_section[k] += X2[k];
        H2_section[k] += H2[k];
      }
      idx = spectrum_ring.IncIndex(idx);
    }
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      // The product of the two sums stands in for the sum of block-wise products: render powers 1,
      // 3 and filter powers 2, 1 give 4 * 3 = 12, not 5.
      S2_section_accum_[section][k] = X2_section[k] * H2_section[k];
    }
  }
  // Running sums in place, so the order must be ascending: 5, 3, 2 become 5, 8, 10.
  for (size_t section = 1; section < num_sections_; ++section) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      S2_section_accum_[section][k] += S2_section_accum_[section - 1][k];
    }
  }
}

void FilterSectionErleEstimator::ComputeActiveFilterSections() {
  n_active_sections_.fill(0);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float target = 0.9f * S2_section_accum_[num_sections_ - 1][k];
    // Walks back from the full sum while the target is still met. Sums 5, 8, 10 with target 9 stop
    // at class 2; a bin without any echo goes down to class 0.
    for (size_t n = num_sections_; n > 0 && S2_section_accum_[n - 1][k] >= target; --n) {
      n_active_sections_[k] = n - 1;
    }
  }
}

void FilterSectionErleEstimator::UpdateCorrectionFactors(
    const std::array<float, kFftLengthBy2Plus1>& X2,
    const std::array<float, kFftLengthBy2Plus1>& Y2,
    const std::array<float, kFftLengthBy2Plus1>& E2) {
  const auto subband_sum = [](const std::array<float, kFftLengthBy2Plus1>& power, size_t s) {
    return std::accumulate(power.begin() + kBandBoundaries[s],
                           power.begin() + kBandBoundaries[s + 1], 0.f);
  };
  const auto clamp = [this](float value, size_t s) {
    if (value <= min_erle_) return min_erle_;
    return value >= max_erle_[s] ? max_erle_[s] : value;
  };
  for (size_t s = 0; s < kSubbands; ++s) {
    const float X2_power = subband_sum(X2, s);
    const float E2_power = subband_sum(E2, s);
    // A weak render or an error power of 0 skips the subband and leaves its update count alone,
    // which also keeps the division below defined.
    if (X2_power <= kX2BandEnergyThreshold || E2_power <= 0.f) continue;
    const float new_erle = subband_sum(Y2, s) / E2_power;
    ++num_updates_[s];
    size_t section = n_active_sections_[kBandBoundaries[s]];
    for (size_t k = kBandBoundaries[s] + 1; k < kBandBoundaries[s + 1]; ++k) {
      // The lowest class among the subband's bins decides which estimator learns: classes 2, 1, 3
      // train section 1.
      section = std::min(section, n_active_sections_[k]);
    }
    float& erle = erle_estimators_[section][s];
    // Rises move at half the speed of falls: from 2, a new value of 4 gives 2.1 and one of 1 gives
    // 1.9, within the limits.
    erle = clamp(erle + (new_erle > erle ? 0.05f : 0.1f) * (new_erle - erle), s);
    erle_ref_[s] = clamp(
        erle_ref_[s] + (new_erle > erle_ref_[s] ? 0.05f : 0.1f) * (new_erle - erle_ref_[s]), s);
    // The first 50 updates of a subband, counted over all sections, train the estimates alone.
    // From then on a section ERLE of 3 against a reference of 2 moves a factor of 1 to 1.05.
    if (num_updates_[s] > kUpdatesBeforeCorrection) {
      const float ratio = erle / erle_ref_[s];
      float& factor = correction_factors_[section][s];
      factor += 0.1f * (ratio - factor);
    }
  }
}

}  // namespace webrtcimported
