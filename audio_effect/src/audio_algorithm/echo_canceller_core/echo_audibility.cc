#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_audibility.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {

EchoAudibility::EchoAudibility(bool use_render_stationarity_at_init)
    : use_render_stationarity_at_init_(use_render_stationarity_at_init) {
  Reset();
}

void EchoAudibility::Reset() {
  render_stationarity_.Reset();
  non_zero_render_seen_ = false;
  render_spectrum_write_prev_ = -1;
}

void EchoAudibility::Update(const AlignedRenderView& render_view,
                            const std::array<float, kFftLengthBy2Plus1>& average_reverb,
                            int delay_blocks, bool external_delay_seen) {
  UpdateRenderNoiseEstimator(render_view.GetSpectrumBuffer(), render_view.GetBlockBuffer(),
                             external_delay_seen);
  if (external_delay_seen || use_render_stationarity_at_init_) {
    const SpectrumRing& spectra = render_view.GetSpectrumBuffer();
    const int idx_at_delay = spectra.OffsetIndex(spectra.read, delay_blocks);
    const int lookahead = std::max(render_view.Headroom() - delay_blocks + 1, 0);
    render_stationarity_.UpdateFlags(spectra, average_reverb, idx_at_delay, lookahead);
  }
}

void EchoAudibility::UpdateRenderNoiseEstimator(const SpectrumRing& spectrum_ring,
                                                const BlockRing& block_ring,
                                                bool external_delay_seen) {
  if (render_spectrum_write_prev_ == -1) {
    render_spectrum_write_prev_ = spectrum_ring.write;
    render_block_write_prev_ = block_ring.write;
    return;
  }
  const int current = spectrum_ring.write;
  if (!non_zero_render_seen_ && !external_delay_seen)
    non_zero_render_seen_ = !IsRenderTooLow(block_ring);
  if (non_zero_render_seen_) {
    for (int idx = render_spectrum_write_prev_; idx != current; idx = spectrum_ring.DecIndex(idx)) {
      render_stationarity_.UpdateNoise(spectrum_ring.buffer[static_cast<size_t>(idx)]);
    }
  }
  render_spectrum_write_prev_ = current;
}

bool EchoAudibility::IsRenderTooLow(const BlockRing& block_ring) {
  const int current = block_ring.write;
  bool too_low = false;
  if (current == render_block_write_prev_) {
    too_low = true;
  } else {
    for (int idx = render_block_write_prev_; idx != current; idx = block_ring.IncIndex(idx)) {
      const std::vector<float>& band0 = block_ring.buffer[static_cast<size_t>(idx)][0];
      const auto extremes = std::minmax_element(band0.begin(), band0.end());
      const float peak = std::max(std::fabs(*extremes.first), std::fabs(*extremes.second));
      if (peak < 10.f) {
        too_low = true;
        break;
      }
    }
  }
  render_block_write_prev_ = current;
  return too_low;
}

}  // namespace webrtcimported
