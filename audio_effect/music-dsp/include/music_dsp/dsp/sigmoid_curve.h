// Produces the soft-saturation curves behind the first six waveshaper types,
// and a parametric one, v / (1 + |v|^p)^(1/p).
#pragma once

#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class SigmoidCurve {
 public:
  static constexpr std::int32_t kParametric = 6;

  explicit SigmoidCurve(std::int32_t curveType = 0) : curveType(curveType) {}

  // Odd, slope 1 at 0, within +-1; an unknown type passes v through.
  float evaluate(float v) const;

  void setCurveType(std::int32_t type) { curveType = type; }
  std::int32_t getCurveType() const { return curveType; }
  // Never below 1.
  void setExponent(float p);
  float getExponent() const { return exponent; }

 private:
  std::int32_t curveType;
  float exponent = 1.0f;
  float reciprocalExponent = 1.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
