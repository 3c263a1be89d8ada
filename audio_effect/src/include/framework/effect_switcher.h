// Replaces the effect that runs on the audio thread without locking it: a
// control thread hands over a new effect with switchTo, the audio thread
// crossfades from the running effect to the new one over a fixed time in
// process, and effects that are done go back to the control thread, which
// releases them in its next switchTo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class EffectSwitcher {
 public:
  // A switcher for this sample rate and crossfade time.
  static std::unique_ptr<EffectSwitcher> create(uint64_t sample_rate, float crossfade_ms);

  // Sizes every buffer for blocks of up to max_block samples of channels
  // channels; not while process runs.
  virtual void prepare(size_t max_block, size_t channels) = 0;
  // Audio thread: the running effect (or the crossfade) in place on bus 0;
  // answers the effect's result, or -1 for a block the switcher was not
  // prepared for (left untouched).
  virtual int32_t process(std::vector<Bus>& buses) = 0;
  // Control thread: queues the effect and releases the retired ones.
  virtual void switchTo(std::shared_ptr<Effect> effect) = 0;
  virtual void setOption(float value) = 0;
  virtual ~EffectSwitcher() = default;
};

}  // namespace ostrel
