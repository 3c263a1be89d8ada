/*
 * Builds the render power at a given delay, plus a reverb tail fed by the block before it.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_reverb_power_model.h"

namespace webrtcimported {

void RenderReverbPowerModel::Apply(const SpectrumRing& spectrum_ring, int delay_blocks,
                                   float reverb_decay,
                                   std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum) {
  const int idx_at_delay = spectrum_ring.OffsetIndex(spectrum_ring.read, delay_blocks);
  // Spectra are written towards lower indices, so the next index is one block older: a delay of 4
  // takes the reverb input from 5 blocks back.
  const int idx_past = spectrum_ring.IncIndex(idx_at_delay);
  reverb_power_spectrum = spectrum_ring.buffer[static_cast<size_t>(idx_at_delay)];
  render_reverb_.AddReverbFlat(spectrum_ring.buffer[static_cast<size_t>(idx_past)], 1.f,
                               reverb_decay, reverb_power_spectrum);
}

}  // namespace webrtcimported
