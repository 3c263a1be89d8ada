// Small numeric helpers shared across the music-DSP layer.
#pragma once

#include <cassert>

namespace Quillmar {
namespace MusicDSP {

// lo when lo > v, hi when v > hi, else v; a NaN comes back unchanged.
template <typename T>
constexpr T clampValue(T v, T lo, T hi) {
  assert(!(hi < lo));
  return lo > v ? lo : (v > hi ? hi : v);
}

inline float lerp(float a, float b, float t) { return a + t * (b - a); }

// Computed in double, returned as float.
inline float lerp(float a, float b, double t) {
  return static_cast<float>(static_cast<double>(a) + t * (static_cast<double>(b) - a));
}

}  // namespace MusicDSP
}  // namespace Quillmar
