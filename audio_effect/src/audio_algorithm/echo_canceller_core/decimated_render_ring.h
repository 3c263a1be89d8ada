// Holds the down-sampled render signal that the delay estimation correlates
// with the capture signal. The ring moves backward by one sub-block per render
// block, the newest sample at the write index, so reading from an index in
// increasing order walks back in time.
#pragma once

#include <cstddef>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct DecimatedRenderRing : RenderRing<float> {
  // size zero samples.
  explicit DecimatedRenderRing(size_t size) : RenderRing(size, 0.f) {}
};

}  // namespace webrtcimported
