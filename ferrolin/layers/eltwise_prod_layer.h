// "EltwiseProd": the product of two float bottoms of one shape, each
// dequantised by its own fraction length when either has one, into a float
// top, with an optional ReLU.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/pair_input_layer.h"

namespace ferrolin {

class EltwiseProdLayer : public PairInputLayer {
 public:
  EltwiseProdLayer() : PairInputLayer(true, false) {}

  // Line: EltwiseProd name bottom1 bottom2 top [declared type 4] [fl 0] [relu 1].
  Status ParseParam(const std::string& line) override;
  // 2 when the bottoms' types differ, 4 when their shapes do.
  Status Setup(const StoreHolder& store) override;
  // 2, writing nothing, unless the bottoms are float and the declared type is 4.
  Status Forward() override;
  void CheckParam() override;

 private:
  std::int32_t out_elem_size_ = 0;
};

}  // namespace ferrolin
