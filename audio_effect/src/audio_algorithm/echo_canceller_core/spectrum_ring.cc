/*
 * Zeroes each spectrum of the ring, so slots not yet written read as silence.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/spectrum_ring.h"

namespace webrtcimported {

SpectrumRing::SpectrumRing(size_t size) : size(static_cast<int>(size)), buffer(size) {
  for (auto& spectrum : buffer) spectrum.fill(0.f);
}

}  // namespace webrtcimported
