// Shared small DSP functions: the equal-power pan law, rounding up to a power
// of two and averaging channels to one.
#pragma once

#include <cstdint>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// (left, right) for a pan clamped to 0 (hard left) .. 1 (hard right):
// about sqrt2 * (cos, sin)(pi p / 2), so both are 1 at the centre. A NaN pan
// counts as the centre.
std::pair<float, float> panToGains(float pan);

// The smallest power of two >= n; 0 and values above 2^31 wrap to 0.
std::uint32_t nextPowerOfTwo(std::uint32_t n);

// out[i] = mean over the channels of channels[c][i], for i < n.
void averageChannels(const float* const* channels, float* out, int channelCount, int n);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
