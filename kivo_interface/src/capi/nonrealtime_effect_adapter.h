// The operations the non-realtime time-scaler handle offers the dispatch
// (identify 400), over the effect layer's plain non-realtime functions.
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

struct KIVOCoreNonRealEffect;

// 0, or 100001 when the effect cannot be created.
int32_t KIVOCoreNonRealtimeEffectCreate(KIVOCoreNonRealEffect** out, int32_t identify,
                                        uint32_t sampleRate, uint32_t numChannels);
int32_t KIVOCoreNonRealtimeEffectSetProperty(KIVOCoreNonRealEffect* handle, property* prop);
// Fills output with a new planar buffer (newHostArray) of all the output.
int32_t KIVOCoreNonRealtimeEffectProcess(KIVOCoreNonRealEffect* handle, audioBlock* input,
                                         audioBlock* output);
// Deletes the handle with its effect; null is accepted.
void KIVOCoreNonRealtimeEffectDestroy(KIVOCoreNonRealEffect* handle);

}  // namespace capi
}  // namespace kivocore
