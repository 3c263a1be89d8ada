// Produces white, pink or red noise, one sample per call: uniform white
// noise from a 15-bit pseudo-random generator, pink through one fixed
// order-6 shaping filter (about -3 dB per octave), red through two.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "music_dsp/dsp/iir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// The next value, 0 .. 32767, of a linear congruential generator that every
// user on the calling thread shares; each thread starts from the same seed,
// so a thread's sequence is the same on every platform.
std::int32_t nextNoiseRandom();

class NoiseOscillator {
 public:
  enum Mode : int { White = 0, Pink = 1, Red = 2 };

  // The shaping filter, highest power of z^-1 last; a(z) is b(-z).
  static constexpr std::array<float, 7> kShapingB = {1.0f,   0.5f,     -1.25f,   -0.5f,
                                                     0.375f, 0.09375f, -0.015625f};
  static constexpr std::array<float, 7> kShapingA = {1.0f,   -0.5f,     -1.25f,   0.5f,
                                                     0.375f, -0.09375f, -0.015625f};

  explicit NoiseOscillator(int mode);

  // The filter states stay, so switching between pink and red does not click.
  void setNoiseMode(int mode) { noiseMode = mode; }
  int getNoiseMode() const { return noiseMode; }
  // Clears the filter memories only.
  void reset();
  // White for any mode other than Pink and Red.
  float getNextSample();

 private:
  int noiseMode;
  IIRFilter pinkingFilter;
  IIRFilter reddeningFilter;
};

std::unique_ptr<NoiseOscillator> makeNoiseOscillator(int mode);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
