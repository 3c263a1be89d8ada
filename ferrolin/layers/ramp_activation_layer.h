// The clamped ramp c = min(max(x + 4, 0), hard_max) over a fixed divisor of 8
// that the ReluHardSwish (x c / 8) and ReluHardSigmoid (c / 8) layers apply,
// into a float top or a saturated fixed-point one. It can work in place and
// folds a bottom filled at build time.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class RampActivationLayer : public SingleInputLayer {
 public:
  // Line: type name bottom top [top_type 4] [top_fl 0] [hard_max 8] [in_place 1].
  Status ParseParam(const std::string& line) override;
  // An in-place top of another type than the bottom's would write past the
  // bottom's buffer: 2.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  std::int32_t InPlace() override { return in_place_; }

  std::int32_t HardMax() const { return hard_max_; }

 protected:
  explicit RampActivationLayer(bool times_x);

 private:
  const bool times_x_;
  std::int32_t hard_max_ = 8;
  std::int32_t in_place_ = 1;
};

}  // namespace ferrolin
