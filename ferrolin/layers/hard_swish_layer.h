// "HardSwish": x (x + 3) / 6 between the knees at -3 and 3 (0 below, x above),
// into a float top or a saturated fixed-point one.
#pragma once

#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class HardSwishLayer : public SingleInputLayer {
 public:
  // Line: HardSwish name bottom top [top_type 4] [top_fl 0].
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
};

}  // namespace ferrolin
