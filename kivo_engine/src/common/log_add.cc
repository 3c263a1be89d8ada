#include "kivo_engine/src/common/log_add.h"

#include <cfloat>
#include <cmath>

namespace kivo {

float LogAdd(float a, float b) {
  static const float kMinShare = std::log(FLT_EPSILON);
  const float larger = a < b ? b : a;
  const float d = -std::fabs(a - b);
  // Two -inf arguments give -inf, not the NaN of -inf - -inf.
  if (d < kMinShare || std::isinf(larger)) return larger;
  return larger + std::log1p(std::exp(d));
}

double LogAdd(double a, double b) {
  static const double kMinShare = std::log(DBL_EPSILON);
  const double larger = a < b ? b : a;
  const double d = -std::fabs(a - b);
  // Two -inf arguments give -inf, not the NaN of -inf - -inf.
  if (d < kMinShare || std::isinf(larger)) return larger;
  return larger + std::log1p(std::exp(d));
}

}  // namespace kivo
