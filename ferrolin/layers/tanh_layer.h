// "Tanh": 2 sigmoid(2x) - 1 into a float top, whatever the bottom's type;
// fixed-point input (integer, or floats carrying integer values) is scaled
// as it is read.
#pragma once

#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class TanhLayer : public SingleInputLayer {
 public:
  // Line: Tanh name bottom top [top_type, not used] [top_fl 0].
  Status ParseParam(const std::string& line) override;
  Status Setup(const StoreHolder& store) override;
  // Another bottom type computes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override {}
};

}  // namespace ferrolin
