// Applies a linear gain that moves from the previous value to a new target
// across one block, so gain changes do not click.
#pragma once

#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

class GainRamp {
 public:
  void setTarget(float gain) { target_gain_ = gain; }
  // Multiplies x in place: the first sample by the previous gain, each next
  // one a step closer to the target (the last one step short of it); then
  // the target becomes the previous gain.
  void apply(kivocore::span<float> x);

 private:
  float previous_gain_ = 1.0f;
  float target_gain_ = 1.0f;
};

}  // namespace new_loudnorm
}  // namespace ostrel
