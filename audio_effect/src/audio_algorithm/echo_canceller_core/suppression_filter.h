// Produces the echo canceller's output blocks from the suppression gains: the
// lowest band's spectrum is weighted by the 65 gains and resynthesised by
// square-root Hann overlap-add; the upper bands are scaled by one gain and
// delayed one block to stay aligned with it. Comfort noise fills in what the
// gains take, so that the background noise keeps its level while the echo
// is suppressed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

namespace webrtcimported {

class SuppressionFilter {
 public:
  // The transform has one form, so the optimization choice is not used.
  SuppressionFilter(int32_t optimization, int sample_rate_hz);
  SuppressionFilter(const SuppressionFilter&) = delete;
  SuppressionFilter& operator=(const SuppressionFilter&) = delete;

  // E is the windowed spectrum of the lowest band's output of the linear
  // stage; block holds the rate's bands and is overwritten. Each bin gets
  // its gain g times E plus sqrt(1 - g^2) times the comfort noise, and each
  // upper band the same with the upper-bands gain and the upper-bands
  // noise, so that signal and noise add up in power.
  void ApplyGain(const FftData& comfort_noise, const FftData& comfort_noise_high_bands,
                 const std::array<float, kFftLengthBy2Plus1>& suppression_gain,
                 float high_bands_gain, const FftData& E, std::vector<std::vector<float>>* block);

 private:
  Aec3Fft fft_;
  std::vector<std::vector<float>> previous_output_;
};

}  // namespace webrtcimported
