// Small numeric helpers shared across the music-DSP layer.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

#include "music_dsp/core/audio_buffer.h"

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

// The largest integer not above x, saturated to the int range; a NaN gives 0.
inline int floorToInt(double x) {
  if (!(x == x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (x <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  const int truncated = static_cast<int>(x);
  return static_cast<double>(truncated) > x ? truncated - 1 : truncated;
}

// In [0, n) for n > 0; callers never pass n <= 0.
inline std::int32_t positiveModulo(std::int32_t a, std::int32_t n) {
  assert(n > 0);
  const std::int32_t r = a % n;
  return r < 0 ? r + n : r;
}

// x - n * floor(x / n): in [0, n) for n > 0.
inline double positiveFmod(double x, double n) { return x - n * std::floor(x / n); }

template <typename T>
constexpr bool isInRange(T i, T lo, T hi) {
  return lo <= i && i < hi;
}

// The sample at (channel, index) when index lies in [start, end), else 0;
// a position outside the buffer reads 0 as well.
inline float sampleOrZero(int index, int start, int end, int channel,
                          const Core::AudioBuffer& audio) {
  return isInRange(index, start, end) ? audio.getSampleOrZero(channel, index) : 0.0f;
}

}  // namespace MusicDSP
}  // namespace Quillmar
