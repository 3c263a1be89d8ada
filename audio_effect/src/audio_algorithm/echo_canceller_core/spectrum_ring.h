// Holds the 65-bin power spectra of the most recent render blocks in a ring
// that moves backward: the write index is decremented for each new block, so
// the slot after the read index (in increment order) is the next older one.
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct SpectrumRing : RenderRing<std::array<float, kFftLengthBy2Plus1>> {
  // size spectra of zeros.
  explicit SpectrumRing(size_t size) : RenderRing(size, std::array<float, kFftLengthBy2Plus1>{}) {}
};

}  // namespace webrtcimported
