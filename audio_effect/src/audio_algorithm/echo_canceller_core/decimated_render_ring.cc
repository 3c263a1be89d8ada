#include "audio_effect/src/audio_algorithm/echo_canceller_core/decimated_render_ring.h"

namespace webrtcimported {

DecimatedRenderRing::DecimatedRenderRing(size_t size)
    : size(static_cast<int>(size)), buffer(size, 0.f) {}

}  // namespace webrtcimported
