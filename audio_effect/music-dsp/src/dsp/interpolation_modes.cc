/*
 * Names the interpolation modes and resampling qualities, and gives the resampler its latency
 * figures and tap gathering. Parsing falls back to a usable default instead of failing.
 */
#include "music_dsp/dsp/interpolation_modes.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

// Both tables are indexed by enumerator value, so their order must follow the enumerations.
const char* const kModeNames[] = {"Linear",     "Lagrange4", "Lagrange16",
                                  "Lagrange24", "Sinc32",    "Lanczos32"};
const char* const kQualityNames[] = {"Fastest", "Moderate", "HighQuality", "UltraHighQuality"};

}  // namespace

std::string interpolationModeToString(InterpolationMode mode) {
  const auto v = static_cast<std::int32_t>(mode);
  return v >= 0 && v < 6 ? kModeNames[v] : "Unknown";
}

InterpolationMode interpolationModeFromString(const std::string& text) {
  for (std::int32_t v = 0; v < 6; ++v) {
    if (text == kModeNames[v]) return static_cast<InterpolationMode>(v);
  }
  // Unrecognised text, including a difference in case, selects this mode.
  return InterpolationMode::Lagrange16;
}

std::string resamplingQualityToString(ResamplingQuality quality) {
  const auto v = static_cast<std::int32_t>(quality);
  return v >= 0 && v < 4 ? kQualityNames[v] : "Unknown";
}

ResamplingQuality resamplingQualityFromString(const std::string& text) {
  for (std::int32_t v = 0; v < 4; ++v) {
    if (text == kQualityNames[v]) return static_cast<ResamplingQuality>(v);
  }
  return ResamplingQuality::Moderate;
}

namespace DSP {

// For the longer kernels this is half the kernel degree in input samples, such as 24 / 2 = 12.
int interpolationLatency(InterpolationMode mode) {
  switch (mode) {
    case InterpolationMode::Linear:
      return 1;
    case InterpolationMode::Lagrange4:
      return 2;
    case InterpolationMode::Lagrange16:
      return 8;
    case InterpolationMode::Lagrange24:
      return 12;
    case InterpolationMode::Sinc32:
    case InterpolationMode::Lanczos32:
      return 16;
  }
  return 0;
}

// Copies m + 1 taps, oldest first, ending with slots i and j. Adding n keeps the index from going
// negative: with n = 8, m = 4 and i = 1 the first three come from slots 6, 7 and 0.
void gatherTaps(const float* ring, int n, float* destination, int m, int i, int j) {
  for (int k = 0; k <= m - 2; ++k) destination[k] = ring[(i + k + n - m + 1) % n];
  destination[m - 1] = ring[i];
  destination[m] = ring[j];
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
