// The non-realtime factory of every type that has no effect: it makes none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_effect_factory.h"

namespace ostrel {

class NonRealtimeDummyFactory : public NonRealtimeEffectFactory {
 public:
  // Always empty.
  std::unique_ptr<NonRealtimeEffect> create(int32_t sampleRate, int32_t channels) override;
};

}  // namespace ostrel

// A new NonRealtimeDummyFactory; the registry is not touched.
std::unique_ptr<ostrel::NonRealtimeEffectFactory> createNonRealtimeDummyFactory(
    std::map<std::string, uint64_t>& registry);
