// The level conversions the processors share: decibels to linear gain and
// back, in single precision.
#pragma once

namespace Quillmar {
namespace MusicDSP {

// 10^(dB / 20).
float decibelsToGain(float decibels);
// 20 log10(gain); a gain of exactly 0 counts as the smallest normal float.
float gainToDecibels(float gain);

}  // namespace MusicDSP
}  // namespace Quillmar
