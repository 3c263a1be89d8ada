// The reverberant power per bin beyond the linear filter's span: a 65-bin
// spectrum fed with power spectra and multiplied by one decay factor per block.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "common_util/span.h"

namespace webrtcimported {

class ReverbPowerModel {
 public:
  ReverbPowerModel() { Reset(); }

  void Reset() { reverb_.fill(0.f); }

  // Updates the model with power_spectrum scaled by one factor (flat) or per
  // bin (shaped), then adds the model to reverb_power_spectrum. A decay of 0
  // or less leaves the model as it is; the stored reverb is added anyway.
  void AddReverbFlat(kivocore::span<const float> power_spectrum, float power_spectrum_scaling,
                     float reverb_decay,
                     std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum);
  void AddReverbShaped(kivocore::span<const float> power_spectrum,
                       kivocore::span<const float> power_spectrum_scaling, float reverb_decay,
                       std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum);

  void UpdateReverbFlat(kivocore::span<const float> power_spectrum, float power_spectrum_scaling,
                        float reverb_decay);
  void UpdateReverbShaped(kivocore::span<const float> power_spectrum,
                          kivocore::span<const float> power_spectrum_scaling, float reverb_decay);

  const std::array<float, kFftLengthBy2Plus1>& reverb() const { return reverb_; }

 private:
  std::array<float, kFftLengthBy2Plus1> reverb_;
};

}  // namespace webrtcimported
