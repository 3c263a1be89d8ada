// Feeds the render stationarity estimator from the aligned render history:
// the render noise spectrum once real render signal has been seen, and the
// stationarity flags around the current filter delay.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_stationarity_estimator.h"

namespace webrtcimported {

class EchoAudibility {
 public:
  explicit EchoAudibility(bool use_render_stationarity_at_init);
  EchoAudibility(const EchoAudibility&) = delete;
  EchoAudibility& operator=(const EchoAudibility&) = delete;

  void Reset();
  void Update(const AlignedRenderView& render_view,
              const std::array<float, kFftLengthBy2Plus1>& average_reverb, int delay_blocks,
              bool external_delay_seen);

  bool IsBlockStationary() const { return render_stationarity_.IsBlockStationary(); }
  bool IsBandStationary(size_t band) const { return render_stationarity_.IsBandStationary(band); }
  bool NonZeroRenderSeen() const { return non_zero_render_seen_; }

 private:
  void UpdateRenderNoiseEstimator(const SpectrumRing& spectrum_ring, const BlockRing& block_ring,
                                  bool external_delay_seen);
  // Whether any render block since the last look is quiet (peak below 10),
  // or there is none.
  bool IsRenderTooLow(const BlockRing& block_ring);

  int render_spectrum_write_prev_ = -1;
  int render_block_write_prev_ = 0;
  bool non_zero_render_seen_ = false;
  const bool use_render_stationarity_at_init_;
  RenderStationarityEstimator render_stationarity_;
};

}  // namespace webrtcimported
