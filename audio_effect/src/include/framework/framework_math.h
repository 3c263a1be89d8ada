// Small numeric helpers of the effect layer.
#pragma once

#include <cstdint>

namespace ostrel {

struct GaussianParameters {
  double mean;
  double sigma;
};

// sample * 32768, held within the 16-bit range, truncated toward zero.
int32_t floatToInt16(float sample);
// The normal density of x.
double gaussianDensity(const GaussianParameters& parameters, double x);
// a / b, unchecked.
float divideFloat(float a, float b);

}  // namespace ostrel
