// Produces a value that glides towards its target along a one-pole curve, one
// step per sample, and says whether it is still moving.
#pragma once

#include "music_dsp/dsp/exponential_smoother.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

template <typename T, int Variant>
class ExponentialSmoothedValue;

// The only form in use: single precision, variant 0.
template <>
class ExponentialSmoothedValue<float, 0> {
 public:
  explicit ExponentialSmoothedValue(float initial = 0.0f) : current(initial), target(initial) {
    smoother.reset(initial);
  }

  void setSampleRate(double rate) {
    sampleRate = rate;
    updateCoefficient();
  }
  void setTimeConstantMs(float ms) {
    timeConstantMs = ms;
    updateCoefficient();
  }
  // Starts a glide even when the target is unchanged.
  void setTargetValue(float value) {
    target = value;
    smoothing = true;
  }
  // The next value is the target; the flag clears on that call.
  void skipToTarget() {
    smoother.reset(target);
    current = target;
  }
  // Jumps to the value: the next getNextValue returns it and ends the glide.
  void setCurrentAndTargetValue(float value) {
    setTargetValue(value);
    skipToTarget();
  }
  float getNextValue() {
    if (!smoothing) return target;
    const float y = smoother.process(target);
    if (approximatelyEqual(current, y)) smoothing = false;
    current = y;
    return y;
  }
  bool isSmoothing() const { return smoothing; }
  float getTargetValue() const { return target; }
  float getCurrentValue() const { return current; }
  double getSampleRate() const { return sampleRate; }
  float getTimeConstantMs() const { return timeConstantMs; }

 private:
  // Until a rate is set there is nothing to smooth against (a time constant
  // set first would give exp(20)), and a negative time constant would make
  // the filter grow: both leave the smoother passing the target through.
  void updateCoefficient() {
    const bool usable = sampleRate > 0.0 && timeConstantMs >= 0.0f;
    smoother.coefficient =
        usable ? smootherCoefficientOrZero(timeConstantMs, sampleRate, false) : 0.0f;
  }

  float current;
  float target;
  ExponentialSmoother smoother;
  bool smoothing = false;
  double sampleRate = -1.0;
  float timeConstantMs = 50.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
