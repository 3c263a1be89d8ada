// Holds the most recent render blocks, all bands, in a ring that moves
// forward: the write index is incremented for each new block.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct BlockRing {
  // size slots of num_bands x 64 zeros.
  BlockRing(size_t size, size_t num_bands);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  int IncIndex(int index) const { return RingIncrement(index, size); }
  int DecIndex(int index) const { return RingDecrement(index, size); }
  int OffsetIndex(int index, int offset) const { return RingOffset(index, offset, size); }

  const int size;
  std::vector<std::vector<std::vector<float>>> buffer;
  int write = 0;
  int read = 0;
  int auxiliary_read = 0;
};

}  // namespace webrtcimported
