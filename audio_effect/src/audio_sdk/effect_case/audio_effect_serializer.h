// Writes a live effect as text.
#pragma once

#include <memory>
#include <string>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class AudioEffectSerializer {
 public:
  virtual ~AudioEffectSerializer() = default;
  virtual std::string serialize(Effect& effect) = 0;
  virtual std::string serialize(const std::shared_ptr<Effect>& effect) = 0;
};

}  // namespace ostrel
