/*
 * Converts between decibels and linear amplitude gain.
 */
#include "music_dsp/processors/decibels.h"

#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {

float decibelsToGain(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

float gainToDecibels(float gain) {
  // log10(0) is minus infinity; the smallest normal float gives about -759 dB instead.
  if (gain == 0.0f) gain = std::numeric_limits<float>::min();
  return 20.0f * std::log10(gain);
}

}  // namespace MusicDSP
}  // namespace Quillmar
