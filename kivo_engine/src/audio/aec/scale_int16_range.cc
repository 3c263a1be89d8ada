/*
 * Scales sample by sample in either direction without clamping, so input beyond full scale stays
 * beyond it.
 */
#include "kivo_engine/src/audio/aec/scale_int16_range.h"

#include <cassert>

namespace kivo {

void ScaleInt16Range(kivocore::span<const float> source, kivocore::span<float> destination,
                     Int16Scaling direction) {
  assert(destination.size() >= source.size());
  const size_t n = source.size();
  // Zero takes the 32768 branch and stays zero; 0.5 becomes 16383.5 and -0.5 becomes -16384.
  if (direction == Int16Scaling::kTo) {
    for (size_t i = 0; i < n; ++i) {
      const float v = source[i];
      destination[i] = v > 0.f ? v * 32767.f : v * 32768.f;
    }
  } else {
    constexpr float kInvPositive = 1.f / 32767.f;
    for (size_t i = 0; i < n; ++i) {
      const float v = source[i];
      destination[i] = v > 0.f ? v * kInvPositive : v / 32768.f;
    }
  }
}

}  // namespace kivo
