// Decides, per bin of the render signal, whether the render signal around the
// echo delay is stationary: its power over 13 blocks, with the render reverb,
// stays below ten times a slowly adapting noise spectrum. A hangover keeps a
// bin non-stationary for 12 blocks, and isolated flags are removed.
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/spectrum_ring.h"

namespace webrtcimported {

// The render noise spectrum: a floor that rises slowly and falls quickly.
class RenderNoiseSpectrum {
 public:
  RenderNoiseSpectrum() { Reset(); }

  void Reset() {
    noise_spectrum_.fill(kMinNoisePower);
    block_counter_ = 0;
  }
  void Update(const std::array<float, kFftLengthBy2Plus1>& power_spectrum);

  const std::array<float, kFftLengthBy2Plus1>& Spectrum() const { return noise_spectrum_; }
  float PowerBand(size_t band) const { return noise_spectrum_[band]; }

  static constexpr float kMinNoisePower = 10.f;

 private:
  float Smooth(float power, float noise, float alpha) const;

  std::array<float, kFftLengthBy2Plus1> noise_spectrum_;
  size_t block_counter_ = 0;
};

class RenderStationarityEstimator {
 public:
  RenderStationarityEstimator() { Reset(); }
  RenderStationarityEstimator(const RenderStationarityEstimator&) = delete;
  RenderStationarityEstimator& operator=(const RenderStationarityEstimator&) = delete;

  void Reset();
  void UpdateNoise(const std::array<float, kFftLengthBy2Plus1>& power_spectrum) {
    noise_.Update(power_spectrum);
  }
  // idx_current is the spectrum ring index at the echo delay; lookahead is
  // how many newer spectra may join the 13-block window (at most 12).
  void UpdateFlags(const SpectrumRing& spectrum_ring,
                   const std::array<float, kFftLengthBy2Plus1>& render_reverb, int idx_current,
                   int num_lookahead);

  bool IsBandStationary(size_t band) const {
    return stationarity_flags_[band] && hangovers_[band] == 0;
  }
  // 49 or more of the 65 bins stationary.
  bool IsBlockStationary() const;
  float GetNoisePower(size_t band) const { return noise_.PowerBand(band); }
  const std::array<float, kFftLengthBy2Plus1>& NoiseSpectrum() const { return noise_.Spectrum(); }

 private:
  static constexpr int kWindowLength = 13;
  static constexpr int kHangoverBlocks = 12;

  void SmoothStationaryPerFreq();

  RenderNoiseSpectrum noise_;
  std::array<int, kFftLengthBy2Plus1> hangovers_;
  std::array<bool, kFftLengthBy2Plus1> stationarity_flags_;
};

}  // namespace webrtcimported
