// Makes time scalers ("nrt-timescaler") for the creation of non-realtime
// effects by type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_effect_factory.h"

namespace ostrel {

class NonRealtimeTimeScalerFactory : public NonRealtimeEffectFactory {
 public:
  // A new AETimeScaler; its constructor's std::invalid_argument (a rate or
  // channel count below 1) passes through.
  std::unique_ptr<NonRealtimeEffect> create(int32_t sampleRate, int32_t channels) override;
};

}  // namespace ostrel

// Counts the request under "nrt-timescaler" in registry, then makes the
// factory. The caller holds the registry's lock.
std::unique_ptr<ostrel::NonRealtimeEffectFactory> createNonRealtimeTimeScalerFactory(
    std::map<std::string, uint64_t>& registry);
