/*
 * Supplies neutral defaults for the optional operations, so that an effect overrides just those it
 * supports; by default no frames are ever ready and parameters are ignored.
 */
#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"

namespace ostrel {

NonRealtimeEffect::~NonRealtimeEffect() = default;

uint64_t NonRealtimeEffect::getAvailableFrames() { return 0; }
int64_t NonRealtimeEffect::fetch(std::vector<Bus>&) { return 0; }
void NonRealtimeEffect::reserved1(void*, void*) {}
void NonRealtimeEffect::setParameter(const std::string&, float) {}
std::vector<Parameter*> NonRealtimeEffect::getParameters() { return {}; }
std::vector<ParameterDescriptor> NonRealtimeEffect::getParameterDescriptors() { return {}; }
// Zero means that no block length is stated, so a caller must check for it before dividing by the
// result.
int64_t NonRealtimeEffect::getBlockSize() { return 0; }
void NonRealtimeEffect::reserved2(void*) {}
int64_t NonRealtimeEffect::reserved3() { return 0; }
int64_t NonRealtimeEffect::reserved4(void*, void*) { return 0; }
int64_t NonRealtimeEffect::reserved5(void*, void*) { return 0; }
bool NonRealtimeEffect::reserved6(void*) { return true; }
std::vector<void*> NonRealtimeEffect::reserved7() { return {}; }
int64_t NonRealtimeEffect::getInputLatency() { return 0; }
int32_t NonRealtimeEffect::reserved8() { return 1; }
int32_t NonRealtimeEffect::reserved9() { return 1; }

}  // namespace ostrel
