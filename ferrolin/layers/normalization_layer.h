// "Normalization": every position's channel vector scaled to unit Euclidean
// length, float in and float out, over every batch item. No epsilon: an
// all-zero position gives NaN.
#pragma once

#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class NormalizationLayer : public SingleInputLayer {
 public:
  // Line: Normalization name bottom top [top_type 4] [top_fl 0].
  NormalizationLayer();

  Status Setup(const StoreHolder& store) override;
  // 2, writing nothing, unless the bottom and the top are float.
  Status Forward() override;
  // Reports a bottom or a top that is not float.
  void CheckParam() override;
};

}  // namespace ferrolin
