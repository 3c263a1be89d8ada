// "Transpose": permutes the four axes; output axis k takes input axis
// perm[k]. Values are copied unchanged. A bottom filled at build time folds.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class TransposeLayer : public SingleInputLayer {
 public:
  TransposeLayer() { folds_ = true; }

  // Line: Transpose name p0 p1 p2 p3 bottom top (a missing entry is 0).
  Status ParseParam(const std::string& line) override;
  // 4 unless the entries are 0, 1, 2 and 3, each once.
  Status Setup(const StoreHolder& store) override;
  // 2 for a bottom type other than 1, 2 and 4.
  Status Forward() override;
  void CheckParam() override;

 private:
  std::array<std::int32_t, 4> perm_{};
};

}  // namespace ferrolin
