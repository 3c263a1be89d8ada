// "OneHot": every element of the bottom, read as a class index (floats
// truncated toward zero), becomes a float vector of depth values along a new
// last axis: on_value at the index, off_value elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class OneHotLayer : public SingleInputLayer {
 public:
  OneHotLayer() = default;

  // Line: OneHot name depth axis on off input_ndim bottom top [type 4] [fl 0].
  Status ParseParam(const std::string& line) override;
  // 2 for an index tensor of more than three axes or fewer than one, for a
  // top type other than 4 (the top holds floats), or when the axes before
  // the index tensor are not 1. Forward writes nothing after a refusal.
  Status Setup(const StoreHolder& store) override;
  // 2 unless the new axis is last, or for a bottom type other than 1, 2, 4.
  Status Forward() override;
  void CheckParam() override;

  std::int32_t Ndim() const { return ndim_; }

 private:
  std::int32_t ndim_ = 4;
  std::int32_t depth_ = 0;
  std::int32_t axis_ = -1;
  float on_value_ = 1.0f;
  float off_value_ = 0.0f;
  std::array<std::int32_t, 4> top_shape_{1, 1, 1, 1};
  std::int32_t input_ndim_ = 1;
  bool ready_ = false;
};

}  // namespace ferrolin
