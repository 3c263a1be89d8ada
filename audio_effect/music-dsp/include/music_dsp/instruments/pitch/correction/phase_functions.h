// Phase arithmetic of the phase vocoders: wrapping to the principal range,
// the instantaneous frequency of a bin from its phase advance, and the
// random phases given to bins too quiet to track.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// x wrapped into [-pi, pi].
inline float principalArgument(float x) {
  const float a = x + kPi;
  const float b = std::fmod(a, kTwoPi);
  return a >= 0.0f ? b - kPi : b + kPi;
}

// The frequency (radians per sample) of a component in the bin of nominal
// frequency omegaK whose phase advanced by phaseAdvance over hop samples.
inline float instantaneousFrequency(float omegaK, float hop, float phaseAdvance) {
  return omegaK + principalArgument(phaseAdvance - omegaK * hop) / hop;
}

// |c| without std::abs's guard against overflow of the squares (hypot),
// which costs more than the rest of a bin's analysis: spectra of bounded
// samples stay far below it, and a bin that does overflow comes out
// non-finite, which the correctors silence.
inline float magnitudeOf(std::complex<float> c) {
  return std::sqrt(c.real() * c.real() + c.imag() * c.imag());
}

// Phases in [0, 0.999 * 2 pi] in steps of 2 pi / 1000, from a generator of
// the vocoder's own: no shared state and no lock on the audio thread, and a
// seed makes a run repeatable.
class RandomPhase {
 public:
  explicit RandomPhase(uint32_t seed = 1) { this->seed(seed); }

  void seed(uint32_t value) { state = value % kModulus == 0 ? 1u : value % kModulus; }

  float operator()() {
    // The minimal standard multiplicative generator (Park and Miller).
    state = static_cast<uint32_t>((static_cast<uint64_t>(state) * 48271u) % kModulus);
    return static_cast<float>(static_cast<double>(state % 1000u) / 1000.0 * 2.0 * M_PI);
  }

 private:
  static constexpr uint32_t kModulus = 2147483647u;
  uint32_t state = 1;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
