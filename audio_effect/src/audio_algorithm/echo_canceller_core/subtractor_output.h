// What the subtractor produces for one capture block: both filters' echo
// estimates and errors, their spectra and the block energies.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "common_util/span.h"

namespace webrtcimported {

struct SubtractorOutput {
  // The shadow error energy never reads below this, so it can divide.
  static constexpr float kMinShadowErrorEnergy = 12800.f;

  // Energies and peaks from capture y, the render block x and the estimates
  // and errors already stored.
  void ComputeMetrics(kivocore::span<const float> y, kivocore::span<const float> x);

  std::array<float, kBlockSize> s_main;
  std::array<float, kBlockSize> s_shadow;
  float s2_shadow = 0.f;
  std::array<float, kBlockSize> e_main;
  FftData E_main;
  std::array<float, kFftLengthBy2Plus1> E2_main;
  std::array<float, kBlockSize> e_shadow;
  FftData E_shadow;
  std::array<float, kFftLengthBy2Plus1> E2_shadow;
  float e2_main = 0.f;
  float e2_shadow = 0.f;
  float es_shadow = 0.f;
  float y2 = 0.f;
  float x2 = 0.f;
  float s_main_max_abs = 0.f;
  float s_shadow_max_abs = 0.f;
};

}  // namespace webrtcimported
