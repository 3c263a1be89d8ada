// "HardSigmoid": x / 6 + 0.5 between the knees at -3 and 3 (0 below, 1 above),
// into a float top or a saturated fixed-point one.
#pragma once

#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class HardSigmoidLayer : public SingleInputLayer {
 public:
  // Line: HardSigmoid name bottom top [top_type 4] [top_fl 0].
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
};

}  // namespace ferrolin
