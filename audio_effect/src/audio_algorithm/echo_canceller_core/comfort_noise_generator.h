// Produces the comfort noise of the echo canceller: an estimate of the
// capture's background noise power per bin of the lowest band and one for the
// upper bands together, and per block two random-phase noise spectra, one
// shaped like the first estimate for the lowest band and one of the second's
// flat level for the upper bands.
#pragma once

#include <array>
#include <cstdint>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

namespace webrtcimported {

class ComfortNoiseGenerator {
 public:
  explicit ComfortNoiseGenerator(int32_t optimization);
  ComfortNoiseGenerator(const ComfortNoiseGenerator&) = delete;
  ComfortNoiseGenerator& operator=(const ComfortNoiseGenerator&) = delete;

  // Updates the noise estimates from the capture power spectrum Y2 and the
  // upper bands' block energy (unless the capture saturates) and writes both
  // noise spectra in full. upper_bands_energy is the sum of squares of a
  // block of the upper bands (their mean, without them 0): for white noise
  // what a bin of Y2 holds. The upper bands' noise follows their own level,
  // not the top of the lowest band's, where the band split rolls off.
  void Compute(const AecState& aec_state, const std::array<float, kFftLengthBy2Plus1>& Y2,
               float upper_bands_energy, FftData* lower_band_noise, FftData* upper_band_noise);

  // The noise power spectrum that shaped the last noise: the initial
  // estimate during the first 1000 unsaturated blocks, the tracked one after.
  const std::array<float, kFftLengthBy2Plus1>& NoiseSpectrum() const {
    return initial_noise_present_ ? initial_noise_power_ : noise_power_;
  }

 private:
  const int32_t optimization_;
  uint32_t seed_ = 42;
  bool initial_noise_present_ = true;
  std::array<float, kFftLengthBy2Plus1> initial_noise_power_{};
  std::array<float, kFftLengthBy2Plus1> smoothed_capture_power_{};
  std::array<float, kFftLengthBy2Plus1> noise_power_;
  // The same three for the upper bands.
  float initial_upper_noise_power_ = 0.f;
  float smoothed_upper_power_ = 0.f;
  float upper_noise_power_;
  int32_t noise_counter_ = 0;
};

}  // namespace webrtcimported
