#include "music_dsp/dsp/pan_law.h"

#include <cmath>

#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

std::pair<float, float> panToGains(float pan) {
  // A NaN would truncate to an arbitrary table index.
  const float p = std::isnan(pan) ? 0.5f : clampValue(pan, 0.0f, 1.0f);
  const float x = p * 32.0f;
  const double f = static_cast<double>(x - static_cast<float>(static_cast<int>(x)));
  const int iL = static_cast<int>(x + 32.0f);
  const int iR = static_cast<int>(x);
  const auto& t = sineTable128;
  // iL + 1 is at most 65 and iR + 1 at most 33, both inside the table.
  const double cL = t[iL] + f * (t[iL + 1] - t[iL]);
  const double cR = t[iR] + f * (t[iR + 1] - t[iR]);
  const double root2 = 1.4142135381698608;
  return {static_cast<float>(root2 * cL), static_cast<float>(root2 * cR)};
}

std::uint32_t nextPowerOfTwo(std::uint32_t n) {
  std::uint32_t m = n - 1u;
  m |= m >> 1;
  m |= m >> 2;
  m |= m >> 4;
  m |= m >> 8;
  m |= m >> 16;
  return m + 1u;
}

void averageChannels(const float* const* channels, float* out, int channelCount, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.0f;
  if (channelCount <= 0) return;
  for (int c = 0; c < channelCount; ++c) {
    for (int i = 0; i < n; ++i) out[i] += channels[c][i];
  }
  const float count = static_cast<float>(channelCount);
  for (int i = 0; i < n; ++i) out[i] /= count;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
