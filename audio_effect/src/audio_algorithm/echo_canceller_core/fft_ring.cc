/*
 * Fills the ring with zero spectra, so unwritten slots read as silence.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_ring.h"

namespace webrtcimported {

FftRing::FftRing(size_t size) : size(static_cast<int>(size)), buffer(size) {
  for (auto& X : buffer) X.Clear();
}

}  // namespace webrtcimported
