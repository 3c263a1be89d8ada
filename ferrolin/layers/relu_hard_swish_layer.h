// "ReluHardSwish": the ramp activation x*c/8 (see RampActivationLayer).
#pragma once

#include "ferrolin/layers/ramp_activation_layer.h"

namespace ferrolin {

class ReluHardSwishLayer : public RampActivationLayer {
 public:
  ReluHardSwishLayer() : RampActivationLayer(true) {}
};

}  // namespace ferrolin
