// Produces a one-pole low-passed copy of its input, one sample per call, and
// the coefficient rule that the parameter smoothers and followers share.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// exp(-1000 / (timeMs * sampleRate)) in single precision; 0 ms gives 0.
float smootherCoefficient(float timeMs, double sampleRate);
// 0 when instant, else smootherCoefficient.
float smootherCoefficientOrZero(float timeMs, double sampleRate, bool instant);
// |a - b| <= one single-precision epsilon (an absolute tolerance).
bool approximatelyEqual(float a, float b);

struct ExponentialSmoother {
  // In [0, 1); 0 follows the input at once.
  float coefficient = 0.0f;
  float state = 0.0f;

  void reset(float value) { state = value; }
  float process(float x) {
    state = x + coefficient * (state - x);
    return state;
  }
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
