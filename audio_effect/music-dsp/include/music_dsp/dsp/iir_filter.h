// Produces its input filtered by a direct-form IIR filter of any order with
// single-precision coefficients (transposed direct form II).
#pragma once

#include <cstdint>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class IIRFilter {
 public:
  // A negative order counts as 0. Starts as the identity: b = a = (1, 0, ...).
  explicit IIRFilter(std::int32_t order);

  // Every input is offset by 2^-23 so the recursion never decays into
  // denormals; order 0 returns x unchanged. An output that is not finite
  // clears the registers, so one bad sample does not silence the filter.
  float processSample(float x);
  void reset();

  // Exactly order + 1 values (a debug assertion; callers pass fixed tables).
  void setBCoefficients(const std::vector<float>& b);
  // Exactly order + 1 values with a[0] == 1.
  void setACoefficients(const std::vector<float>& a);

  std::int32_t getOrder() const { return filter_order_; }

 private:
  std::int32_t filter_order_;
  std::vector<float> _coef_b_;
  std::vector<float> _coef_a_;
  std::vector<float> state;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
