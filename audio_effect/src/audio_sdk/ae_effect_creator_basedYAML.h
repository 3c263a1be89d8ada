// Builds one ready effect from a YAML description: a single effect with its
// parameters ("effect"), a chain of effects that may nest ("cascade_effect"),
// or a parallel group ("parallel_effect", which builds nothing). Every single
// effect comes from the effect factory. YAML errors reach the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class EffectCreatorBasedYAML {
 public:
  // Description kinds: the value under "effect", "cascade_effect" or
  // "parallel_effect".
  static constexpr int32_t kEffect = 0;
  static constexpr int32_t kCascadeEffect = 1;
  static constexpr int32_t kParallelEffect = 2;

  EffectCreatorBasedYAML();

  // A map holding one of the three keys; empty when nothing was built.
  std::unique_ptr<Effect> create(const std::string& text, int32_t sample_rate, int32_t channels);
  // The text of one value of the given kind.
  std::unique_ptr<Effect> createByKind(const std::string& text, int32_t kind, int32_t sample_rate,
                                       int32_t channels);

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
