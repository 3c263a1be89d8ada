// "SEScale": multiplies every position of a float feature map by a
// per-channel vector (one row of C values per batch item), with an optional
// ReLU.
#pragma once

#include <string>

#include "ferrolin/layers/pair_input_layer.h"

namespace ferrolin {

class SEScaleLayer : public PairInputLayer {
 public:
  SEScaleLayer() : PairInputLayer(false, false) {}

  // Line: SEScale name map vector top [top_type 4] [fl 0] [relu 0].
  // Setup answers 4 unless the vector is N x 1 x 1 x C of the map, and 2
  // when the bottoms' types differ or the top type is not 4.
  Status Setup(const StoreHolder& store) override;
  // 2, writing nothing, unless the bottoms are float.
  Status Forward() override;
  void CheckParam() override;
};

}  // namespace ferrolin
