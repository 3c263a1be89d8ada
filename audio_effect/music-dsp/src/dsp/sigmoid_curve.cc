/*
 * Maps a sample through one of several odd-symmetric saturation curves picked by curveType; an
 * unlisted type passes it unchanged.
 */
#include "music_dsp/dsp/sigmoid_curve.h"

#include <algorithm>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

void SigmoidCurve::setExponent(float p) {
  exponent = std::max(p, 1.0f);
  reciprocalExponent = 1.0f / exponent;
}

float SigmoidCurve::evaluate(float v) const {
  switch (curveType) {
    case 0: {
      // Past 1 the cubic would turn back down, so the clamp holds it at its peak of 2/3.
      const float c = std::clamp(v, -1.0f, 1.0f);
      return c - c * c * c / 3.0f;
    }
    case 1: return std::tanh(v);
    case 2: return 0.63661975f * std::atan(1.5707964f * v);
    case 3: return 1.2732395f * std::atan(std::tanh(0.7853982f * v));
    case 4: return v / (1.0f + std::fabs(v));
    case 5: return v / std::sqrt(1.0f + v * v);
    case kParametric:
      // Exponent 1 gives curve 4 and exponent 2 gives curve 5.
      return v / std::pow(1.0f + std::pow(std::fabs(v), exponent), reciprocalExponent);
    default: return v;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
