// Watches the render signal for narrow-band content: per bin, how long it has
// stood out as a narrow peak at the filter delay, and whether the newest render
// block holds one strong narrow-band component (held for a while).
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"

namespace webrtcimported {

class RenderNarrowbandAnalyzer {
 public:
  explicit RenderNarrowbandAnalyzer(const EchoCanceller3Config& config);
  RenderNarrowbandAnalyzer(const RenderNarrowbandAnalyzer&) = delete;
  RenderNarrowbandAnalyzer& operator=(const RenderNarrowbandAnalyzer&) = delete;

  void Update(const AlignedRenderView& render_view, int delay_blocks);

  // Zeroes v around every bin that has been a narrow peak for more than five
  // blocks in a row.
  void MaskNarrowBands(std::array<float, kFftLengthBy2Plus1>* v) const;
  // Some bin has been a narrow peak for more than ten blocks in a row.
  bool PoorSignalExcitation() const;
  // The held strong narrow peak bin; 0 for none.
  int NarrowPeakBand() const { return narrow_peak_band_; }

 private:
  void AnalyzeStrongNarrowbandComponent(const AlignedRenderView& render_view);

  const int strong_peak_freeze_duration_;
  std::array<size_t, kFftLengthBy2Minus1> narrow_band_counters_{};
  int narrow_peak_band_ = 0;
  size_t narrow_peak_counter_ = 0;
};

}  // namespace webrtcimported
