// The operations an effect handle offers the dispatch (identify 300-305),
// implemented in effect/effect_handles.cc.
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

struct KIVOCoreEffect;

int32_t KIVOCoreEffectCreate(KIVOCoreEffect** out, int32_t identify, uint32_t sampleRate,
                             uint32_t numChannels);
// Identify 301 only.
int32_t KIVOCoreEffectCreateWithModel(KIVOCoreEffect** out, int32_t sampleRate,
                                      int32_t numChannels, const char* modelBuffer,
                                      int32_t modelSize);
int32_t KIVOCoreEffectSetProperty(KIVOCoreEffect* effect, property* prop);
int32_t KIVOCoreEffectRealtimeProcess(KIVOCoreEffect* effect, audioBlock* input,
                                      audioBlock* output);
// The same processing, into a new planar buffer the library allocates (the
// host releases it with KIVOCoreDestroyAudioBlock); the output block's
// previous data is overwritten, not released. No exported function calls it.
int32_t KIVOCoreEffectProcess(KIVOCoreEffect* effect, audioBlock* input, audioBlock* output);
// Null is accepted; returns 0.
int32_t KIVOCoreEffectDestroy(KIVOCoreEffect* effect);

}  // namespace capi
}  // namespace kivocore
