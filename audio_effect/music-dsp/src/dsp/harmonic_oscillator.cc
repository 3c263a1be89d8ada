#include "music_dsp/dsp/harmonic_oscillator.h"

#include <algorithm>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

void HarmonicOscillator::setSampleRate(double rate) {
  sampleRate = rate;
  recompute();
}

void HarmonicOscillator::setFrequency(float hz) {
  fundamental = hz;
  recompute();
}

void HarmonicOscillator::setPartialAmplitude(int index, float value) {
  if (index >= 0 && index < kMaxPartials) amplitudes[static_cast<std::size_t>(index)] = value;
}

void HarmonicOscillator::recompute() {
  // A rate of 0 (not yet set) would divide by zero; the increment then stays
  // 0, so the phase holds until a rate arrives.
  increment = sampleRate > 0.0 ? static_cast<float>(static_cast<double>(fundamental) / sampleRate)
                               : 0.0f;
  // A non-finite fundamental would leave the phase NaN for good.
  if (!std::isfinite(increment)) increment = 0.0f;
  double limit = -1.0;
  // A non-finite or negative fundamental sums nothing rather than turning an
  // unbounded quotient into an index.
  if (fundamental > 0.0f && std::isfinite(fundamental)) {
    limit = std::trunc(std::min(0.5 * sampleRate, 20000.0) / fundamental) - 1.0;
  }
  highestPartialIndex = static_cast<std::int32_t>(std::min(limit, double(kMaxPartials - 1)));
}

float HarmonicOscillator::nextSample() {
  constexpr float kTwoPi = 6.2831855f;
  float sum = 0.0f;
  const float base = phase * kTwoPi;
  for (std::int32_t i = 0; i <= highestPartialIndex; ++i) {
    const float amplitude = amplitudes[static_cast<std::size_t>(i)];
    if (amplitude != 0.0f) sum += amplitude * std::sin(base * static_cast<float>(i + 1));
  }
  const float advanced = phase + increment;
  phase = advanced - std::floor(advanced);
  return sum;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
