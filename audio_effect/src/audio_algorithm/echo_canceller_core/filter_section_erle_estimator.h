// Refines the per-bin ERLE by where the echo sits in the adaptive filter: the
// filter is cut into sections, each bin is classed by how many leading sections
// hold 90 % of its echo estimate, and the average ERLE is corrected by the
// ratio between the ERLE seen for that class and the ERLE over all signals.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "common_util/span.h"

namespace webrtcimported {

class FilterSectionErleEstimator {
 public:
  static constexpr size_t kSubbands = 6;

  explicit FilterSectionErleEstimator(const EchoCanceller3Config& config);
  FilterSectionErleEstimator(const FilterSectionErleEstimator&) = delete;
  FilterSectionErleEstimator& operator=(const FilterSectionErleEstimator&) = delete;

  void Reset();
  // H2 holds one power response per filter partition; average_erle is the
  // subband estimator's per-bin ERLE.
  void Update(const AlignedRenderView& render_view,
              kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response,
              const std::array<float, kFftLengthBy2Plus1>& X2,
              const std::array<float, kFftLengthBy2Plus1>& Y2,
              const std::array<float, kFftLengthBy2Plus1>& E2,
              const std::array<float, kFftLengthBy2Plus1>& average_erle, bool converged_filter);

  const std::array<float, kFftLengthBy2Plus1>& Erle() const { return erle_; }

  // Exposed for the tests: the blocks of each section for a filter of
  // num_blocks partitions, and where the sections start.
  static std::vector<size_t> SectionSizes(size_t num_blocks, size_t num_sections);
  const std::vector<size_t>& SectionBoundaries() const { return section_boundaries_blocks_; }
  const std::array<size_t, kFftLengthBy2Plus1>& BandToSubband() const { return band_to_subband_; }
  // Sections (from 0) holding 90 % of each bin's echo after the last update.
  const std::array<size_t, kFftLengthBy2Plus1>& ActiveSections() const {
    return n_active_sections_;
  }
  float CorrectionFactor(size_t section, size_t subband) const {
    return correction_factors_[section][subband];
  }

 private:
  void ComputeEchoEstimatePerFilterSection(
      const AlignedRenderView& render_view,
      kivocore::span<const std::array<float, kFftLengthBy2Plus1>> filter_frequency_response);
  void ComputeActiveFilterSections();
  void UpdateCorrectionFactors(const std::array<float, kFftLengthBy2Plus1>& X2,
                               const std::array<float, kFftLengthBy2Plus1>& Y2,
                               const std::array<float, kFftLengthBy2Plus1>& E2);

  const float min_erle_;
  const size_t num_sections_;
  const size_t num_blocks_;
  const size_t delay_headroom_blocks_;
  const std::array<size_t, kFftLengthBy2Plus1> band_to_subband_;
  const std::array<float, kSubbands> max_erle_;
  const std::vector<size_t> section_boundaries_blocks_;
  std::array<float, kFftLengthBy2Plus1> erle_;
  std::vector<std::array<float, kFftLengthBy2Plus1>> S2_section_accum_;
  std::vector<std::array<float, kSubbands>> erle_estimators_;
  std::array<float, kSubbands> erle_ref_;
  std::vector<std::array<float, kSubbands>> correction_factors_;
  std::array<int, kSubbands> num_updates_;
  std::array<size_t, kFftLengthBy2Plus1> n_active_sections_;
};

}  // namespace webrtcimported
