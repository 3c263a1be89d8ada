/*
 * Widens half-precision floats by moving sign, exponent and mantissa to their single-precision
 * positions, with a separate path for zero and subnormals, for infinity and NaN, and for normal
 * values.
 */
#include "ferrolin/op/half.h"

#include <cstring>

namespace ferrolin {

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in single precision.
    float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
    std::memcpy(&bits, &magnitude, sizeof(bits));
    // The sign is added last, so that negative zero survives.
    bits |= sign;
  } else if (exponent == 31) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    // 112 is the gap between the exponent biases 127 and 15. For 0xC100 the exponent 16 becomes
    // 128 and the result is -2.5.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float result;
  std::memcpy(&result, &bits, sizeof(result));
  return result;
}

void HalfToFloatArray(kivocore::span<const std::uint16_t> src, kivocore::span<float> dst) {
  const size_t n = src.size() < dst.size() ? src.size() : dst.size();
  const std::uint16_t* s = src.data();
  float* d = dst.data();
  for (size_t i = 0; i < n; ++i) d[i] = HalfToFloat(s[i]);
}

}  // namespace ferrolin
