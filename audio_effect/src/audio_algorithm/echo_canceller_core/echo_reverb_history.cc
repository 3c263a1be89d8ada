/*
 * Keeps the latest echo spectra in a ring and feeds the one about to be replaced into a reverb
 * tail that shrinks by reverb_decay per call.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_reverb_history.h"

#include <algorithm>

namespace webrtcimported {

EchoReverbHistory::EchoReverbHistory(size_t filter_length_blocks)
    : filter_length_blocks_(std::max<size_t>(filter_length_blocks, 1)),
      history_(filter_length_blocks_) {
  Reset();
}

void EchoReverbHistory::Reset() {
  reverb_.fill(0.f);
  for (auto& spectrum : history_) spectrum.fill(0.f);
}

void EchoReverbHistory::AddEchoReverb(const std::array<float, kFftLengthBy2Plus1>& echo_spectrum,
                                      size_t delay_blocks, float reverb_decay,
                                      std::array<float, kFftLengthBy2Plus1>& reverb_spectrum) {
  // The exponent is the number of blocks from the echo's delay to the filter's end: length 12 and
  // delay 2 give decay to the 10th, and the update below multiplies by decay once more.
  const size_t exponent = filter_length_blocks_ - std::min(delay_blocks, filter_length_blocks_);
  float reverb_decay_for_delay = 1.f;
  for (size_t k = 0; k < exponent; ++k) reverb_decay_for_delay *= reverb_decay;

  index_ = index_ > 0 ? index_ - 1 : static_cast<int>(filter_length_blocks_) - 1;
  std::array<float, kFftLengthBy2Plus1>& oldest = history_[static_cast<size_t>(index_)];
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    reverb_[k] = (reverb_[k] + oldest[k] * reverb_decay_for_delay) * reverb_decay;
  }
  // The slot is refilled before the output is added to, since echo_spectrum may be that same
  // array.
  oldest = echo_spectrum;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) reverb_spectrum[k] += reverb_[k];
}

}  // namespace webrtcimported
