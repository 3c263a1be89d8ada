/*
 * Stateless helpers for sample conversion, the normal density and division; the conversion handles
 * NaN and out-of-range input itself, while the other two follow plain floating-point arithmetic.
 */
#include "audio_effect/src/include/framework/framework_math.h"

#include <cmath>

namespace ostrel {

int32_t floatToInt16(float sample) {
  const float scaled = sample * 32768.0f;
  if (std::isnan(scaled)) return 0;  // converting NaN to an integer is undefined
  // Clamping must precede the cast, which is undefined for out-of-range values: 1.0 scales to
  // 32768 and is held at 32767, while 0.5 gives 16384.
  if (scaled > 32767.0f) return 32767;
  if (scaled < -32768.0f) return -32768;
  return static_cast<int32_t>(scaled);
}

double gaussianDensity(const GaussianParameters& parameters, double x) {
  const double d = x - parameters.mean;
  return std::exp(-(d * d) / (2.0 * parameters.sigma * parameters.sigma)) /
         (parameters.sigma * std::sqrt(6.283185306));
}

float divideFloat(float a, float b) { return a / b; }

}  // namespace ostrel
