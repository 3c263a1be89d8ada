// The interpolation kernels of the resampler and the splice-search
// thoroughness of the pitch shifter, with their texts, the delay each kernel
// adds, and the tap gathering the kernels share.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {

enum class InterpolationMode : std::int32_t {
  Linear = 0,
  Lagrange4 = 1,
  Lagrange16 = 2,
  Lagrange24 = 3,
  Sinc32 = 4,
  Lanczos32 = 5
};

enum class ResamplingQuality : std::int32_t {
  Fastest = 0,
  Moderate = 1,
  HighQuality = 2,
  UltraHighQuality = 3
};

// "Unknown" for a value outside the list.
std::string interpolationModeToString(InterpolationMode mode);
// Lagrange16 for a text outside the list.
InterpolationMode interpolationModeFromString(const std::string& text);
// "Unknown" for a value outside the list.
std::string resamplingQualityToString(ResamplingQuality quality);
// Moderate for a text outside the list.
ResamplingQuality resamplingQualityFromString(const std::string& text);

namespace DSP {

// The kernel's delay in input samples; 0 for a value outside the list.
int interpolationLatency(InterpolationMode mode);

// Writes m + 1 values: the m - 1 ring samples before position i (oldest
// first), ring[i], then ring[j]. Indices wrap modulo n.
void gatherTaps(const float* ring, int n, float* destination, int m, int i, int j);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
