// Seam: the time scaler does not exist yet, so creation answers 100001 (the
// effect cannot be created) and no handle ever exists; the other operations
// are never reached with a real handle. Replace this file with the
// non-realtime effect adapter.
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"

namespace kivocore {
namespace capi {

int32_t KIVOCoreNonRealtimeEffectCreate(KIVOCoreNonRealEffect** out, int32_t, uint32_t,
                                        uint32_t) {
  if (out != nullptr) *out = nullptr;
  return KIVOCoreStatus_InvalidArgument;
}

int32_t KIVOCoreNonRealtimeEffectSetProperty(KIVOCoreNonRealEffect*, property*) {
  return KIVOCoreStatus_InvalidArgument;
}
int32_t KIVOCoreNonRealtimeEffectProcess(KIVOCoreNonRealEffect*, audioBlock*, audioBlock*) {
  return KIVOCoreStatus_InvalidArgument;
}
void KIVOCoreNonRealtimeEffectDestroy(KIVOCoreNonRealEffect*) {}

}  // namespace capi
}  // namespace kivocore
