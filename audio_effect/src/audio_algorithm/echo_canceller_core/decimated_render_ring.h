// Holds the down-sampled render signal that the delay estimation correlates
// with the capture signal. The ring moves backward by one sub-block per render
// block, the newest sample at the write index, so reading from an index in
// increasing order walks back in time.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct DecimatedRenderRing {
  // size zero samples.
  explicit DecimatedRenderRing(size_t size);
  DecimatedRenderRing(const DecimatedRenderRing&) = delete;
  DecimatedRenderRing& operator=(const DecimatedRenderRing&) = delete;

  int OffsetIndex(int index, int offset) const { return RingOffset(index, offset, size); }

  const int size;
  std::vector<float> buffer;
  int write = 0;
  int read = 0;
};

}  // namespace webrtcimported
