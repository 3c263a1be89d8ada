/*
 * Shapes a stereo signal with a selectable distortion curve, oversampled where the mode allows it.
 * Both the direct path and the oversamplers end in shape(), which reads the current mode and
 * amount, so changes to these apply without rebuilding the callbacks. The direct path also
 * advances the counter that times sample holding.
 */
#include "music_dsp/dsp/distortion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

float identity(float v) { return v; }

float foldBackTriangle(float d) {
  const float shifted = d + 3.0f;
  // Wraps into one period of 4; the second fmod turns an exact 4 into 0. An input of 1.5 becomes
  // 0.5 here and folds back to an output of 0.5.
  float m = shifted >= 0.0f ? std::fmod(shifted, 4.0f) : 4.0f - std::fmod(-shifted, 4.0f);
  m = std::fmod(m, 4.0f);
  return std::fabs(m - 2.0f) - 1.0f;
}

float deadZone(float v, float amount) {
  const float e = 0.36f * amount;
  if (std::fabs(v) <= e) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  if (v <= -1.0f) return -1.0f;
  // Rescaled so that full scale stays at 1: amount 0.5 gives an edge of 0.18, and 0.59 becomes
  // 0.41 / 0.82 = 0.5.
  return v > 0.0f ? (v - e) / (1.0f - e) : (v + e) / (1.0f - e);
}

}  // namespace

Distortion::Distortion(WaveshaperType mode_)
    : curve(static_cast<std::int32_t>(mode_)),
      mode(mode_),
      oversamplers{OversampledNonlinearity(identity), OversampledNonlinearity(identity)} {
  for (auto& oversampler : oversamplers) {
    // The callback keeps this object's address, so the object must not move while the oversamplers
    // use it.
    oversampler.setNonlinearity([this](float v) { return shape(v); });
  }
}

void Distortion::setMode(WaveshaperType newMode) {
  if (newMode == mode) return;
  mode = newMode;
  curve.setCurveType(static_cast<std::int32_t>(newMode));
}

void Distortion::setAmount(float a) {
  a = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f);
  if (a == amount) return;
  amount = a;
  // The step runs from 1/64 at amount 0 through 1/8 at 0.5 to 1 at full amount.
  bitCrushStep = 1.0f / static_cast<float>(static_cast<int>(std::pow(64.0f, 1.0f - a)));
  // Amount 0 gives 1, which holds nothing; 0.5 gives 11 and 1 gives 128.
  decimateFactor = std::max(static_cast<std::int32_t>(std::pow(2.0f, 7.0f * a)), 1);
}

void Distortion::setOversampling(std::int32_t choice) {
  if (choice == oversamplingChoice) return;
  oversamplingChoice = choice;
  for (auto& oversampler : oversamplers) {
    oversampler.setFactor(oversamplingRatio(choice));
    oversampler.applyCoefficients();
  }
}

void Distortion::reset() {
  heldSample = {0.0f, 0.0f};
  sampleCounter = 0;
  for (auto& oversampler : oversamplers) oversampler.reset();
}

float Distortion::shape(float v, int channel) {
  const float d = v * (1.0f + 15.0f * amount);
  switch (mode) {
    case WaveshaperType::Cubic:
    case WaveshaperType::Tanh:
    case WaveshaperType::Arctan:
    case WaveshaperType::ArctanTanh:
    case WaveshaperType::L1:
    case WaveshaperType::L2: return curve.evaluate(d);
    case WaveshaperType::HardClip: return std::clamp(d, -1.0f, 1.0f);
    case WaveshaperType::DeadZone: return deadZone(v, amount);
    case WaveshaperType::FoldBackTriangle: return foldBackTriangle(d);
    case WaveshaperType::FoldBackSine: return std::sin(d);
    case WaveshaperType::FoldBackSinArctan: return std::sin(std::atan(d));
    case WaveshaperType::BitCrush: return std::round(v / bitCrushStep) * bitCrushStep;
    case WaveshaperType::Decimate: {
      float& held = heldSample[static_cast<std::size_t>(channel & 1)];
      // Both channels test the same counter, and it advances after both are shaped, so they take
      // new samples on the same frame. A factor of 3 takes one and repeats it for two frames.
      if (sampleCounter % decimateFactor == 0) {
        sampleCounter = 0;
        held = v;
      }
      return held;
    }
    default: return v;
  }
}

std::pair<float, float> Distortion::processStereo(float left, float right) {
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  const int factor = oversamplingRatio(oversamplingChoice);
  float yL, yR;
  // Modes numbered above 10 run at the base rate, whatever oversampling is chosen.
  if (factor <= 0 || static_cast<std::int32_t>(mode) > 10) {
    yL = shape(left, 0);
    yR = shape(right, 1);
    // Held below overflow for streams of any length.
    sampleCounter = sampleCounter < std::numeric_limits<std::int32_t>::max() ? sampleCounter + 1 : 0;
  } else {
    yL = oversamplers[0].process(left);
    yR = oversamplers[1].process(right);
  }
  return {outputGain * (yL * wetness + left * (1.0f - wetness)),
          outputGain * (yR * wetness + right * (1.0f - wetness))};
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
