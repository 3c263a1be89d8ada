/*
 * Converts a time in milliseconds to exp(-1 / samples), and compares floats within an absolute
 * tolerance.
 */
#include "music_dsp/dsp/exponential_smoother.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// 10 ms at 48000 Hz gives exp(-1000 / 480000), about 0.9979.
float smootherCoefficient(float timeMs, double sampleRate) {
  if (timeMs == 0.0f) return 0.0f;
  return std::exp(-1000.0f / (timeMs * static_cast<float>(sampleRate)));
}

float smootherCoefficientOrZero(float timeMs, double sampleRate, bool instant) {
  return instant ? 0.0f : smootherCoefficient(timeMs, sampleRate);
}

bool approximatelyEqual(float a, float b) { return std::fabs(a - b) <= 1.1920929e-7f; }

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
