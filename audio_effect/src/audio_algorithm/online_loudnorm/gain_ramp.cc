/*
 * Scales a block in place, with a ramp only when the gain has changed since the last call.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/gain_ramp.h"

namespace ostrel {
namespace new_loudnorm {

void GainRamp::apply(kivocore::span<float> x) {
  if (!(previous_gain_ == target_gain_) && !x.empty()) {
    // From 1 to 2 over four samples the factors are 1, 1.25, 1.5 and 1.75.
    const float step = (target_gain_ - previous_gain_) * (1.0f / static_cast<float>(x.size()));
    float d = previous_gain_;
    for (float& v : x) {
      v *= d;
      d += step;
    }
  } else {
    for (float& v : x) v *= target_gain_;
  }
  previous_gain_ = target_gain_;
}

}  // namespace new_loudnorm
}  // namespace ostrel
