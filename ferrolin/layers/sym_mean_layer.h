// "SymMean": one number per batch item from a square matrix read as H x W
// rows of C columns: the smaller of the mean of the row maxima and the mean
// of the column maxima. Each maximum starts at the smallest positive normal
// float, so an all-negative row or column counts as 1.17549435e-38. The top
// is published under the layer's name.
#pragma once

#include <string>
#include <vector>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class SymMeanLayer : public SingleInputLayer {
 public:
  // Line: SymMean name bottom top [top_type 4] [top_fl 0].
  SymMeanLayer();

  // Shapes the top Num x 1 x 1 x 1 under the layer name followed by
  // "_output", and sizes the two maxima arrays for the bottom.
  Status Setup(const StoreHolder& store) override;
  // 2, writing nothing, unless the bottom and the top are float.
  Status Forward() override;
  // Reports a bottom or a top that is not float, then a channel count other
  // than Height x Width.
  void CheckParam() override;
  // The name the top is published under.
  std::string TopNames() const { return layer_name_; }

 private:
  std::vector<float> row_max_;
  std::vector<float> column_max_;
};

}  // namespace ferrolin
