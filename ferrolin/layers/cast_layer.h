// "Cast": a float blob converted to 32-bit integers, each value truncated
// toward zero and stored as a 4-byte signed integer in a top of the
// bottom's n, h, w and c with 4 dimensions. Values outside the 32-bit range,
// and NaN, give -2147483648.
#pragma once

#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class CastLayer : public SingleInputLayer {
 public:
  // Line: Cast name target bottom top; the target word "float32" or
  // "int32" keeps the top type 4, "int16" gives 2, "int8" 1, any other word
  // keeps 4.
  CastLayer();

  Status ParseParam(const std::string& line) override;
  // 2 after its message unless the bottom is float and the top type 4.
  Status BindBottom(const StoreHolder& store);
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  void CheckParam() override {}

 private:
  std::string target_;
};

}  // namespace ferrolin
