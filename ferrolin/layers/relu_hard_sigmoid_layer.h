// "ReluHardSigmoid": the ramp activation c/8 (see RampActivationLayer).
#pragma once

#include "ferrolin/layers/ramp_activation_layer.h"

namespace ferrolin {

class ReluHardSigmoidLayer : public RampActivationLayer {
 public:
  ReluHardSigmoidLayer() : RampActivationLayer(false) {}
};

}  // namespace ferrolin
