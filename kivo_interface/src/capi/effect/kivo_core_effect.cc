#include "kivo_interface/src/capi/effect/kivo_core_effect.h"

#include <utility>

#include "common_util/log/kivo_log.h"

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
}

KIVOCoreEffect::~KIVOCoreEffect() { KIVO_LOG(DEBUG) << "destruct kivo core effect"; }

}  // namespace capi
}  // namespace kivocore
