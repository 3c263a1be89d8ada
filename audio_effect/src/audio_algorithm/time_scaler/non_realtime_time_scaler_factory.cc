/*
 * Creates time scalers behind the general effect interface, and the factory that makes them,
 * counting each factory request by type name.
 */
#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_time_scaler_factory.h"

#include "audio_effect/src/audio_algorithm/time_scaler/ae_time_scaler.h"

namespace ostrel {

std::unique_ptr<NonRealtimeEffect> NonRealtimeTimeScalerFactory::create(int32_t sampleRate,
                                                                        int32_t channels) {
  return std::make_unique<AETimeScaler>(sampleRate, channels);
}

}  // namespace ostrel

std::unique_ptr<ostrel::NonRealtimeEffectFactory> createNonRealtimeTimeScalerFactory(
    std::map<std::string, uint64_t>& registry) {
  // A missing key starts at zero, so the first request leaves a count of 1.
  ++registry["nrt-timescaler"];
  return std::make_unique<ostrel::NonRealtimeTimeScalerFactory>();
}
