/*
 * Update() runs two checks on the render view. One counts, per bin, the consecutive blocks with a
 * narrow peak at the given delay; the other looks for one dominating bin at offset 0. The counts
 * drive MaskNarrowBands() and PoorSignalExcitation(), while the search sets the held peak bin.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_narrowband_analyzer.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

namespace webrtcimported {

namespace {

constexpr size_t kCountersToMask = 5;
constexpr size_t kCountersForPoorExcitation = 10;

}  // namespace

RenderNarrowbandAnalyzer::RenderNarrowbandAnalyzer(const EchoCanceller3Config& config)
    : strong_peak_freeze_duration_(static_cast<int>(config.filter.main.length_blocks)) {}

void RenderNarrowbandAnalyzer::Update(const AlignedRenderView& render_view, int delay_blocks) {
  const auto& X2 = render_view.Spectrum(delay_blocks);
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    size_t& counter = narrow_band_counters_[k - 1];
    // Bin k uses counter k - 1. A power of 7 between neighbours of 1 and 2 exceeds 3 * 2 and
    // counts up; a power of 6 clears the count.
    counter = X2[k] > 3.f * std::max(X2[k - 1], X2[k + 1]) ? counter + 1 : 0;
  }
  AnalyzeStrongNarrowbandComponent(render_view);
}

void RenderNarrowbandAnalyzer::AnalyzeStrongNarrowbandComponent(
    const AlignedRenderView& render_view) {
  const auto& X2 = render_view.Spectrum(0);
  const int peak_bin = static_cast<int>(std::max_element(X2.begin(), X2.end()) - X2.begin());

  float non_peak_power = 0.f;
  // Leaves out the four bins on either side of the peak: a peak at 20 is compared with bins 6 to
  // 15 and 25 to 34.
  for (int k = std::max(0, peak_bin - 14); k < peak_bin - 4; ++k) {
    non_peak_power = std::max(X2[static_cast<size_t>(k)], non_peak_power);
  }
  for (int k = peak_bin + 5; k < std::min(peak_bin + 15, static_cast<int>(kFftLengthBy2Plus1));
       ++k) {
    non_peak_power = std::max(X2[static_cast<size_t>(k)], non_peak_power);
  }

  const auto& block = render_view.Block(0);
  float max_abs = block_math::MaxAbs(block[0]);
  if (block.size() > 1) max_abs = std::max(max_abs, block_math::MaxAbs(block[1]));

  if (peak_bin > 0 && max_abs > 100.f &&
      X2[static_cast<size_t>(peak_bin)] > 100.f * non_peak_power) {
    narrow_peak_band_ = peak_bin;
    narrow_peak_counter_ = 0;
  } else if (narrow_peak_band_ != 0 &&
             ++narrow_peak_counter_ > static_cast<size_t>(strong_peak_freeze_duration_)) {
    // Reached after more blocks in a row without a strong peak than the filter has: with 13
    // blocks, on the 14th.
    narrow_peak_band_ = 0;
  }
}

void RenderNarrowbandAnalyzer::MaskNarrowBands(std::array<float, kFftLengthBy2Plus1>* v) const {
  auto& mask = *v;
  if (narrow_band_counters_[0] > kCountersToMask) mask[0] = mask[1] = 0.f;
  // Bins 1 and kFftLengthBy2 - 1 are handled apart, because two bins to each side would leave the
  // array there.
  for (size_t k = 2; k < kFftLengthBy2 - 1; ++k) {
    if (narrow_band_counters_[k - 1] > kCountersToMask) {
      for (size_t j = k - 2; j <= k + 2; ++j) mask[j] = 0.f;
    }
  }
  if (narrow_band_counters_[kFftLengthBy2 - 2] > kCountersToMask) {
    mask[kFftLengthBy2 - 1] = mask[kFftLengthBy2] = 0.f;
  }
}

bool RenderNarrowbandAnalyzer::PoorSignalExcitation() const {
  return std::any_of(narrow_band_counters_.begin(), narrow_band_counters_.end(),
                     [](size_t counter) { return counter > kCountersForPoorExcitation; });
}

}  // namespace webrtcimported
