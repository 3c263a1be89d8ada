// Holds the 128-point spectra (previous block followed by the current one) of
// the most recent render blocks in a ring that moves backward, like the
// spectrum ring it runs beside.
#pragma once

#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct FftRing : RenderRing<FftData> {
  // size spectra of zeros.
  explicit FftRing(size_t size) : RenderRing(size, FftData{}) {}
};

}  // namespace webrtcimported
