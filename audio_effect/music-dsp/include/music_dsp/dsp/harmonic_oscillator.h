// An additive oscillator: up to 1024 sine partials at whole multiples of one
// fundamental, each with its own amplitude, summed only below 20 kHz and
// below half the sample rate. A zero amplitude costs no sine.
#pragma once

#include <array>
#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class HarmonicOscillator {
 public:
  static constexpr int kMaxPartials = 1024;

  // Everything 0: until a rate and a fundamental are set only partial 1 is
  // summed, at phase 0.
  HarmonicOscillator() = default;

  void setSampleRate(double rate);
  void setFrequency(float hz);
  // Element index is partial index + 1; other indices are ignored.
  void setPartialAmplitude(int index, float value);
  // Phase back to 0; amplitudes, fundamental and rate stay.
  void reset() { phase = 0.0f; }

  // The sum at the current phase, then the phase advances by one sample.
  float nextSample();

  int getHighestPartialIndex() const { return highestPartialIndex; }
  float getPhase() const { return phase; }

 private:
  void recompute();

  double sampleRate = 0.0;
  float fundamental = 0.0f;
  std::array<float, kMaxPartials> amplitudes{};
  float phase = 0.0f;
  float increment = 0.0f;
  std::int32_t highestPartialIndex = 0;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
