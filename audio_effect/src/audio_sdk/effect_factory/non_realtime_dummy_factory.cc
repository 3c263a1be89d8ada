/*
 * Answers an empty pointer for whatever format is asked, so a caller must test the result; the map
 * argument goes unused.
 */
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_dummy_factory.h"

namespace ostrel {

std::unique_ptr<NonRealtimeEffect> NonRealtimeDummyFactory::create(int32_t, int32_t) {
  return nullptr;
}

}  // namespace ostrel

std::unique_ptr<ostrel::NonRealtimeEffectFactory> createNonRealtimeDummyFactory(
    std::map<std::string, uint64_t>&) {
  return std::make_unique<ostrel::NonRealtimeDummyFactory>();
}
