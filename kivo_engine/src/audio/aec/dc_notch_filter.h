// Removes the DC component of the near end before echo cancellation, with a
// notch whose width narrows as the sample rate rises.
#pragma once

#include "common_util/span.h"

namespace kivo {

class DcNotchFilter {
 public:
  explicit DcNotchFilter(int sample_rate);

  // out may be in itself.
  void Process(kivocore::span<const float> in, kivocore::span<float> out);
  void Reset() { m0_ = m1_ = 0.f; }

 private:
  const float radius_;
  const float den_;
  float m0_ = 0.f;
  float m1_ = 0.f;
};

}  // namespace kivo
