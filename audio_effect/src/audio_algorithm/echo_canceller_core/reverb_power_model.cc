/*
 * Keeps a recursive power estimate per bin: each update adds the scaled input to the stored power
 * and then applies the decay, so new input is already one block old when it is read. The flat and
 * shaped variants differ in the scaling alone, and the Add methods update first and then add the
 * stored power on top of what the caller's spectrum holds.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_power_model.h"

#include <algorithm>

namespace webrtcimported {

void ReverbPowerModel::UpdateReverbFlat(kivocore::span<const float> power_spectrum,
                                        float power_spectrum_scaling, float reverb_decay) {
  if (reverb_decay <= 0.f) return;
  // Bins past the shorter input keep their old power and do not decay.
  const size_t n = std::min(power_spectrum.size(), reverb_.size());
  for (size_t k = 0; k < n; ++k) {
    // With 10 stored, power 4, scaling 0.5 and decay 0.5, the bin becomes (10 + 2) * 0.5 = 6.
    reverb_[k] = (reverb_[k] + power_spectrum[k] * power_spectrum_scaling) * reverb_decay;
  }
}

void ReverbPowerModel::UpdateReverbShaped(kivocore::span<const float> power_spectrum,
                                          kivocore::span<const float> power_spectrum_scaling,
                                          float reverb_decay) {
  if (reverb_decay <= 0.f) return;
  const size_t n = std::min({power_spectrum.size(), power_spectrum_scaling.size(), reverb_.size()});
  for (size_t k = 0; k < n; ++k) {
    reverb_[k] = (reverb_[k] + power_spectrum[k] * power_spectrum_scaling[k]) * reverb_decay;
  }
}

void ReverbPowerModel::AddReverbFlat(kivocore::span<const float> power_spectrum,
                                     float power_spectrum_scaling, float reverb_decay,
                                     std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum) {
  UpdateReverbFlat(power_spectrum, power_spectrum_scaling, reverb_decay);
  for (size_t k = 0; k < reverb_.size(); ++k) reverb_power_spectrum[k] += reverb_[k];
}

void ReverbPowerModel::AddReverbShaped(
    kivocore::span<const float> power_spectrum, kivocore::span<const float> power_spectrum_scaling,
    float reverb_decay, std::array<float, kFftLengthBy2Plus1>& reverb_power_spectrum) {
  UpdateReverbShaped(power_spectrum, power_spectrum_scaling, reverb_decay);
  for (size_t k = 0; k < reverb_.size(); ++k) reverb_power_spectrum[k] += reverb_[k];
}

}  // namespace webrtcimported
