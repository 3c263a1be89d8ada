// "Pad2d": surrounds every image with rows and columns of zeros (top,
// bottom, left, right); the bytes of the bottom are copied whatever its type.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class Pad2dLayer : public SingleInputLayer {
 public:
  Pad2dLayer() = default;

  // Line: Pad2d name top bottom left right bottom_name top_name (a missing
  // pad is 0).
  Status ParseParam(const std::string& line) override;
  // 4 for a negative pad or a top beyond a blob's size.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  void CheckParam() override;

 private:
  std::array<std::int32_t, 4> pads_{};
};

}  // namespace ferrolin
