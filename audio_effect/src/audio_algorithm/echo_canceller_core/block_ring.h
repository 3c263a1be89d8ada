// Holds the most recent render blocks, all bands, in a ring that moves
// forward: the write index is incremented for each new block.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct BlockRing : RenderRing<std::vector<std::vector<float>>> {
  // size slots of num_bands x 64 zeros.
  BlockRing(size_t size, size_t num_bands);

  int auxiliary_read = 0;
};

}  // namespace webrtcimported
