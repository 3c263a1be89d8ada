// "Fusion": adds a per-channel vector (one row of C values per batch item) to
// every position of a feature map, for int8, int16 or float data, into a
// float top or a saturated fixed-point one of the bottoms' own type, with an
// optional ReLU. The top is published under the layer name.
#pragma once

#include <string>

#include "ferrolin/layers/pair_input_layer.h"

namespace ferrolin {

class FusionLayer : public PairInputLayer {
 public:
  FusionLayer() : PairInputLayer(false, false) {}

  // Line: Fusion name map vector top [top_type 4] [fl 0] [relu 0].
  // Setup answers 4 unless the vector is N x 1 x 1 x C of the map, and 2
  // unless the types fit: bottoms of one type, a float top for float
  // bottoms, a float top or the bottoms' own type for integer bottoms.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override;
};

}  // namespace ferrolin
