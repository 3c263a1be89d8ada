// "Shuffle": the channel shuffle of one tensor. The C channels form G groups
// of C / G; blocks of S channels are interleaved group by group (with S 1,
// the G x C/G channel matrix transposed). Channels past the last whole
// block stay where they are. Values are never changed.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class ShuffleLayer : public SingleInputLayer {
 public:
  ShuffleLayer() = default;

  // Line: Shuffle name shuffle group bottom top (a missing integer is 0).
  Status ParseParam(const std::string& line) override;
  // 2 for a group or block width below 1.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override;

 private:
  std::int32_t shuffle_ = 0;
  std::int32_t group_ = 0;
};

}  // namespace ferrolin
