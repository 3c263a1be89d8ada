/*
 * Builds the concrete switcher behind the interface, keeping its queues and fade generators out of
 * callers' includes.
 */
#include "audio_effect/src/include/framework/effect_switcher.h"

#include "audio_effect/src/include/framework/effect_switcher_impl.h"

namespace ostrel {

std::unique_ptr<EffectSwitcher> EffectSwitcher::create(uint64_t sample_rate, float crossfade_ms) {
  return std::make_unique<EffectSwitcherImpl>(sample_rate, crossfade_ms);
}

}  // namespace ostrel
