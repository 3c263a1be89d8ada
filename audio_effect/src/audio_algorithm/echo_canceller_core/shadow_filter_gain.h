// The shadow adaptive filter's update gain: its error spectrum weighted bin by
// bin with the step sizes the subtractor computes. Configuration changes and
// echo path changes are accepted but leave the gain as it is.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

namespace webrtcimported {

class ShadowFilterGain {
 public:
  ShadowFilterGain(const EchoCanceller3Config::Filter::ShadowConfiguration&, size_t) {}

  void HandleEchoPathChange() {}
  void SetConfig(const EchoCanceller3Config::Filter::ShadowConfiguration&, bool) {}

  void Compute(const std::array<float, kFftLengthBy2Plus1>& mu, const FftData& E_shadow,
               FftData* G) const {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      G->re[k] = mu[k] * E_shadow.re[k];
      G->im[k] = mu[k] * E_shadow.im[k];
    }
  }
};

}  // namespace webrtcimported
