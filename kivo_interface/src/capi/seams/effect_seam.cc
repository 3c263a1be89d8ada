// Seam: the effect factory has no effects yet, so creation answers what a
// factory without the effect gives (100001; 100002 for 305 and for the
// microphone-selection effect) and no effect record ever exists; the other
// operations are never reached with a real record. Replace this file with
// the effect adapter.
#include "kivo_interface/src/capi/effect_adapter.h"

namespace kivocore {
namespace capi {

int32_t KIVOCoreEffectCreate(KIVOCoreEffect**, int32_t identify, uint32_t, uint32_t) {
  return identify == KIVOCoreIdentify_Effect_Reserved ? KIVOCoreStatus_Unsupported
                                                       : KIVOCoreStatus_InvalidArgument;
}

int32_t KIVOCoreEffectCreateWithModel(KIVOCoreEffect**, int32_t, int32_t, const char*, int32_t) {
  return KIVOCoreStatus_Unsupported;
}

int32_t KIVOCoreEffectSetProperty(KIVOCoreEffect*, property*) {
  return KIVOCoreStatus_InvalidArgument;
}
int32_t KIVOCoreEffectRealtimeProcess(KIVOCoreEffect*, audioBlock*, audioBlock*) {
  return KIVOCoreStatus_InvalidArgument;
}
int32_t KIVOCoreEffectDestroy(KIVOCoreEffect*) { return 0; }

}  // namespace capi
}  // namespace kivocore
