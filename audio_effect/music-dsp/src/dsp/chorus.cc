/*
 * Runs a stereo chorus over two modulated delay lines, one per channel, and estimates how long a
 * feedback echo stays audible. The setters give both lines the same delay, rate and depth, so the
 * channels differ through their tap phases. For each frame the lines are read, the wet signal is
 * fed back into them, and wet and dry are mixed.
 */
#include "music_dsp/dsp/chorus.h"

#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

int feedbackTailLengthSamples(int delaySamples, float feedback, float thresholdDb) {
  const float g = std::pow(10.0f, thresholdDb / 20.0f);
  const float e = feedback != 0.0f ? std::log10(feedback) : -std::numeric_limits<float>::max();
  if (e == 0.0f) return std::numeric_limits<int>::max();
  // One pass plus the repeats needed to fall to the threshold. With delay 100, feedback 0.5 and
  // -60 dB this is 100 * (1 + 3 / 0.301), about 1096 samples. Zero feedback leaves about one pass.
  const float samples = static_cast<float>(delaySamples) * (1.0f + std::log10(g) / e);
  // A feedback above 1 (or a NaN) never decays either.
  if (!(samples < static_cast<float>(std::numeric_limits<int>::max())) || samples < 0.0f) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(samples);
}

Chorus::Chorus(std::int32_t capacity)
    : minimumCapacity(capacity), lines{ModulatedDelayLine(capacity), ModulatedDelayLine(capacity)} {
  for (auto& line : lines) {
    line.setDelayMs(4.0f);
    line.setRateHz(1.0f);
    line.setDepthMs(2.0f);
  }
}

void Chorus::setSampleRate(double fs) {
  if (!(fs > 0.0) || !std::isfinite(fs)) return;
  // Two samples beyond the longest read: the interpolation reaches one past
  // it, and the line's oldest slot is the one about to be written.
  const double needed = std::ceil(kLongestReadMs * fs / 1000.0) + 2.0;
  // Capacity is at least the constructor's minimum, and the loop grows lines without shrinking
  // them.
  const auto capacity = static_cast<std::int32_t>(std::fmax(needed, minimumCapacity));
  for (auto& line : lines) {
    if (line.getCapacity() < capacity) line.setCapacity(capacity);
    line.setSampleRate(fs);
  }
}

void Chorus::setDelayMs(float ms) {
  for (auto& line : lines) line.setDelayMs(ms);
}

void Chorus::setRateHz(float hz) {
  for (auto& line : lines) line.setRateHz(hz);
}

void Chorus::setDepthMs(float ms) {
  for (auto& line : lines) line.setDepthMs(ms);
}

void Chorus::setStereoPhaseOffset(float s) {
  stereoPhaseOffset = s;
  // An offset of 1 puts the second taps at -0.375 and -0.125.
  tapPhaseLeft2 = -0.375f * s;
  tapPhaseRight2 = 0.125f * s - 0.25f;
}

void Chorus::clear() {
  for (auto& line : lines) line.clear();
}

std::pair<float, float> Chorus::process(float left, float right) {
  float wetL, wetR;
  if (stereoPhaseOffset > 0.0f) {
    // Averaging two taps keeps the wet level comparable to the single-tap branch.
    wetL = (lines[0].read(left, tapPhaseLeft1) + lines[0].read(left, tapPhaseLeft2)) * 0.5f;
    wetR = (lines[1].read(right, tapPhaseRight1) + lines[1].read(right, tapPhaseRight2)) * 0.5f;
  } else {
    wetL = lines[0].read(left, tapPhaseLeft1);
    wetR = lines[1].read(right, tapPhaseRight1);
  }
  // Writing comes after reading because the stored sample contains this frame's wet output.
  lines[0].write(left + feedback * wetL);
  lines[1].write(right + feedback * wetR);
  return {wetL * wetness + left * (1.0f - wetness), wetR * wetness + right * (1.0f - wetness)};
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
