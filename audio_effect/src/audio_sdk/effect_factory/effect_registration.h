// One line of the effect table: a registry name and the function that builds
// that effect for a sample rate and a channel count. The table itself is
// effect_registry.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

struct EffectRegistration {
  const char* name;
  std::unique_ptr<ostrel::Effect> (*create)(int32_t sample_rate, int32_t channels);
};

// Builders for the two constructor shapes of the effects.
template <typename E>
std::unique_ptr<ostrel::Effect> createWithSampleRate(int32_t sample_rate, int32_t /*channels*/) {
  return std::make_unique<E>(sample_rate);
}

template <typename E>
std::unique_ptr<ostrel::Effect> createWithSampleRateAndChannels(int32_t sample_rate,
                                                                int32_t channels) {
  return std::make_unique<E>(sample_rate, channels);
}

// The effects that EffectFactory builds by name, in matching order.
const std::vector<EffectRegistration>& effectRegistry();
