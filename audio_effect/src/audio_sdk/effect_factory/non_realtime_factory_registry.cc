/*
 * Holds the one registry in a function-local static, shared by reference.
 */
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_factory_registry.h"

NonRealtimeFactoryRegistry& NonRealtimeFactoryRegistry::instance() {
  static NonRealtimeFactoryRegistry registry;
  return registry;
}
