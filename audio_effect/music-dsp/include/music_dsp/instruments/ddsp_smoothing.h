// The one-pole coefficient every smoother of the DDSP chain uses, with the
// settings that cannot smooth (a negative or non-numeric time constant, no
// sample rate yet) answering 0, which follows the input at once instead of
// growing without bound.
#pragma once

#include <cmath>

#include "music_dsp/dsp/exponential_smoother.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

inline float ddspSmoothingCoefficient(float timeConstantMs, double sampleRate) {
  if (!(timeConstantMs > 0.0f) || !std::isfinite(timeConstantMs) || !(sampleRate > 0.0)) {
    return 0.0f;
  }
  return DSP::smootherCoefficient(timeConstantMs, sampleRate);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
