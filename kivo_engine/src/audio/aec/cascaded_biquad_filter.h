// Applies a chain of second-order IIR sections, each given by one zero, one
// pole (with their conjugates), a gain and whether the zero is mirrored.
#pragma once

#include <complex>
#include <vector>

#include "common_util/span.h"

namespace kivo {

class CascadedBiquadFilter {
 public:
  struct BiquadParam {
    std::complex<float> zero;
    std::complex<float> pole;
    float gain = 0.f;
    bool mirror_zero_along_i_axis = false;
  };

  struct Biquad {
    explicit Biquad(const BiquadParam& param);
    void Reset() { x1 = x2 = y1 = y2 = 0.f; }
    float b0, b1, b2, a1, a2;
    float x1 = 0.f, x2 = 0.f, y1 = 0.f, y2 = 0.f;
  };

  explicit CascadedBiquadFilter(const std::vector<BiquadParam>& params);
  CascadedBiquadFilter(const CascadedBiquadFilter&) = delete;
  CascadedBiquadFilter& operator=(const CascadedBiquadFilter&) = delete;

  // y = the cascade applied to x (a copy when there are no sections); y must
  // be as long as x and may be x itself.
  void Process(kivocore::span<const float> x, kivocore::span<float> y);
  void Process(kivocore::span<float> y);
  void Reset();

  size_t NumSections() const { return biquads_.size(); }

 private:
  std::vector<Biquad> biquads_;
};

}  // namespace kivo
