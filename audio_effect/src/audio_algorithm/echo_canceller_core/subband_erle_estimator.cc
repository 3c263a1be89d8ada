/*
 * Turns sums of capture and error power over six converged blocks into one ratio per bin and moves
 * the ERLE towards it, slowly and within limits. With onset detection on, the first well-excited
 * ratio after a long pause also trains a separate onset ERLE, and the ERLE sinks towards that
 * value once a bin's hold counter has run down far enough. The sinking goes on in blocks where the
 * filter is not converged.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subband_erle_estimator.h"

#include <algorithm>

namespace webrtcimported {

namespace {

constexpr int kPointsToAccumulate = 6;
// A render bin weaker than this (about -40 dBFS per bin in the 16-bit range)
// carries too little echo for a reliable ratio.
constexpr float kX2BandEnergyThreshold = 44015068.0f;
constexpr int kBlocksToHoldErle = 100;
// A counter set to 250 reaches 150 after 100 decrements, where the ERLE starts to sink, and 0
// after 250, where the next strong ratio counts as an onset.
constexpr int kBlocksForOnsetDetection = kBlocksToHoldErle + 150;

std::array<float, kFftLengthBy2Plus1> SetMaxErleBands(float max_erle_low, float max_erle_high) {
  std::array<float, kFftLengthBy2Plus1> max_erle;
  std::fill(max_erle.begin(), max_erle.begin() + kFftLengthBy2 / 2, max_erle_low);
  std::fill(max_erle.begin() + kFftLengthBy2 / 2, max_erle.end(), max_erle_high);
  return max_erle;
}

}  // namespace

SubbandErleEstimator::SubbandErleEstimator(const EchoCanceller3Config& config)
    : min_erle_(config.erle.min),
      max_erle_(SetMaxErleBands(config.erle.max_low, config.erle.max_high)) {
  Reset();
}

void SubbandErleEstimator::Reset() {
  erle_.fill(min_erle_);
  erle_onsets_.fill(min_erle_);
  coming_onset_.fill(true);
  hold_counters_.fill(0);
  ResetAccumulatedSpectra();
}

void SubbandErleEstimator::Update(const std::array<float, kFftLengthBy2Plus1>& X2,
                                  const std::array<float, kFftLengthBy2Plus1>& Y2,
                                  const std::array<float, kFftLengthBy2Plus1>& E2,
                                  bool converged_filter, bool onset_detection) {
  if (converged_filter) {
    Accumulate(X2, Y2, E2);
    UpdateBands(onset_detection);
  }
  if (onset_detection) DecreaseErlePerBandForLowRenderSignals();
  // The update loops skip the first and last bins, which take their neighbours' values.
  erle_[0] = erle_[1];
  erle_[kFftLengthBy2] = erle_[kFftLengthBy2 - 1];
}

void SubbandErleEstimator::Accumulate(const std::array<float, kFftLengthBy2Plus1>& X2,
                                      const std::array<float, kFftLengthBy2Plus1>& Y2,
                                      const std::array<float, kFftLengthBy2Plus1>& E2) {
  // Full sums are cleared here, one call late, so that UpdateBands can still read them in the call
  // that completes them.
  if (accum_spectra_.num_points == kPointsToAccumulate) ResetAccumulatedSpectra();
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    accum_spectra_.Y2[k] += Y2[k];
    accum_spectra_.E2[k] += E2[k];
    // One weak block among the six marks the bin for the whole sum.
    accum_spectra_.low_render_energy[k] =
        accum_spectra_.low_render_energy[k] || X2[k] < kX2BandEnergyThreshold;
  }
  ++accum_spectra_.num_points;
}

void SubbandErleEstimator::UpdateBands(bool onset_detection) {
  std::array<float, kFftLengthBy2> new_erle;
  std::array<bool, kFftLengthBy2> is_erle_updated;
  is_erle_updated.fill(false);
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    // In the other five calls of a cycle no bin is flagged, and new_erle stays unset, so later
    // loops must test the flag before reading it.
    if (accum_spectra_.num_points == kPointsToAccumulate && accum_spectra_.E2[k] > 0.f) {
      new_erle[k] = accum_spectra_.Y2[k] / accum_spectra_.E2[k];
      is_erle_updated[k] = true;
    }
  }

  const auto limit = [this](float value, size_t k) {
    return std::min(std::max(value, min_erle_), max_erle_[k]);
  };
  if (onset_detection) {
    for (size_t k = 1; k < kFftLengthBy2; ++k) {
      if (!is_erle_updated[k] || accum_spectra_.low_render_energy[k]) continue;
      if (coming_onset_[k]) {
        coming_onset_[k] = false;
        // The onset value falls twice as fast as it rises, which keeps it cautious.
        const float alpha = new_erle[k] < erle_onsets_[k] ? 0.3f : 0.15f;
        erle_onsets_[k] = limit(erle_onsets_[k] + alpha * (new_erle[k] - erle_onsets_[k]), k);
      }
      hold_counters_[k] = kBlocksForOnsetDetection;
    }
  }

  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    if (!is_erle_updated[k]) continue;
    float alpha = 0.05f;
    // A falling ratio from a weakly excited bin says little about the echo
    // path; only rising ones are trusted there.
    if (new_erle[k] < erle_[k]) alpha = accum_spectra_.low_render_energy[k] ? 0.f : 0.1f;
    // An ERLE of 2 and a new ratio of 4 give 2 + 0.05 * 2 = 2.1.
    erle_[k] = limit(erle_[k] + alpha * (new_erle[k] - erle_[k]), k);
  }
}

void SubbandErleEstimator::DecreaseErlePerBandForLowRenderSignals() {
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    --hold_counters_[k];
    if (hold_counters_[k] <= kBlocksForOnsetDetection - kBlocksToHoldErle) {
      // The sinking stops at the onset value and never raises an ERLE that is already below it.
      if (erle_[k] > erle_onsets_[k]) erle_[k] = std::max(erle_onsets_[k], 0.97f * erle_[k]);
      if (hold_counters_[k] <= 0) {
        coming_onset_[k] = true;
        hold_counters_[k] = 0;
      }
    }
  }
}

void SubbandErleEstimator::ResetAccumulatedSpectra() {
  accum_spectra_.Y2.fill(0.f);
  accum_spectra_.E2.fill(0.f);
  accum_spectra_.low_render_energy.fill(false);
  accum_spectra_.num_points = 0;
}

}  // namespace webrtcimported
