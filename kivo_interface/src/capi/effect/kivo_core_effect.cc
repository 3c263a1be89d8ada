/*
 * Builds the record behind an effect handle: it takes over the effect reference, prepares the
 * named buses and, for the two echo identifies, zeroed sample scratch whose size follows from the
 * channel count alone.
 */
#include "kivo_interface/src/capi/effect/kivo_core_effect.h"

#include <algorithm>
#include <utility>

#include "common_util/log/kivo_log.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

KIVOCoreEffect::KIVOCoreEffect(std::shared_ptr<ostrel::Effect> effect, int32_t identify,
                               int32_t channels)
    : effect(std::move(effect)), identify(identify), channels(channels) {
  // The views are re-pointed at every call; making them here keeps their
  // allocation off the processing path.
  echoBuses.emplace_back("master", static_cast<float*>(nullptr), 0, 0);
  echoBuses.emplace_back("reference", static_cast<float*>(nullptr), 0, 0);
  planarBus.emplace_back("master", static_cast<float**>(nullptr), 0, 0);
  interleavedBus.emplace_back("master", static_cast<float*>(nullptr), 0, 0);
  if (identify == KIVOCoreIdentify_Effect_AEC || identify == KIVOCoreIdentify_Effect_AECMicSelection) {
    echoPieceFrames = kEchoPieceFrames;
    // A count below one still gets room for one channel. The cast comes first so that the product
    // is formed in size_t: two channels give 2 x 4096 = 8192 floats per signal.
    const size_t samples = static_cast<size_t>(std::max(channels, 1)) * echoPieceFrames;
    microphone.assign(samples, 0.f);
    reference.assign(samples, 0.f);
  }
}

KIVOCoreEffect::~KIVOCoreEffect() { KIVO_LOG(DEBUG) << "destruct kivo core effect"; }

}  // namespace capi
}  // namespace kivocore
