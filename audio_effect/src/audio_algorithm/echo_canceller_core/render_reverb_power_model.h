// The render power spectrum at the filter delay plus the reverb of the render
// signal that preceded it.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_power_model.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/spectrum_ring.h"

namespace webrtcimported {

class RenderReverbPowerModel {
 public:
  RenderReverbPowerModel() { Reset(); }

  void Reset() { render_reverb_.Reset(); }
  // X2 = the spectrum delay_blocks from the aligned one, plus the reverb of the
  // spectrum just older than it.
  void Apply(const SpectrumRing& spectrum_ring, int delay_blocks, float reverb_decay,
             std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum);

  const std::array<float, kFftLengthBy2Plus1>& reverb() const { return render_reverb_.reverb(); }

 private:
  ReverbPowerModel render_reverb_;
};

}  // namespace webrtcimported
