// "Reshape": the bottom's elements, in their order, under a new shape of
// four extents; 0 keeps the bottom's extent, one -1 is inferred. A bottom
// filled at build time folds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class ReshapeLayer : public SingleInputLayer {
 public:
  ReshapeLayer() { folds_ = true; }

  // Line: Reshape name n h w c bottom top (a missing extent is 0).
  Status ParseParam(const std::string& line) override;
  // 4 when more than one extent is negative or the new count differs from
  // the bottom's.
  Status Setup(const StoreHolder& store) override;
  // 2 for a bottom type other than 1, 2 and 4.
  Status Forward() override;
  void CheckParam() override;

 private:
  std::int32_t NegativeCount() const;

  std::array<std::int32_t, 4> shape_{};
};

}  // namespace ferrolin
