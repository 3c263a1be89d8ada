/*
 * Sets up the ring with zeroed blocks, so slots not yet written hold silence.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_ring.h"

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

// Bands are the outer index: slot[band][sample].
BlockRing::BlockRing(size_t size, size_t num_bands)
    : RenderRing(size,
                 std::vector<std::vector<float>>(num_bands, std::vector<float>(kBlockSize, 0.f))) {}

}  // namespace webrtcimported
