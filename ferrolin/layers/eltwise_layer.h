// "Eltwise": the sum of two bottoms of one shape, each dequantised by its own
// fraction length, into a float top that may be scaled into the fixed-point
// range of the line's declared type (the facade converts it when the output
// is read), with an optional ReLU. Two bottoms filled at build time fold.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/pair_input_layer.h"

namespace ferrolin {

class EltwiseLayer : public PairInputLayer {
 public:
  EltwiseLayer() : PairInputLayer(true, true) {}

  // Line: Eltwise name bottom1 bottom2 top [declared type 4] [fl 0] [relu 1].
  Status ParseParam(const std::string& line) override;
  // 2 when the bottoms' types differ, 4 when their shapes do.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override;

  std::int32_t OutElemSize() const { return out_elem_size_; }

 private:
  std::int32_t out_elem_size_ = 0;
};

}  // namespace ferrolin
