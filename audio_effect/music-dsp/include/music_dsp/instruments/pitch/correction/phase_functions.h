// Phase arithmetic of the phase vocoders: wrapping to the principal range,
// the instantaneous frequency of a bin from its phase advance, and the
// random phases given to bins too quiet to track.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// x wrapped into [-pi, pi]: x less the nearest whole turns, taken off in
// two parts so that the result keeps the precision of x (as a remainder
// would, at a fraction of its cost).
inline float principalArgument(float x) {
  constexpr float kTurnHigh = 6.28125f;  // exact in 8 bits, so k * it is too
  constexpr float kTurnLow = 1.9353071795864769e-3f;
  const float turns = std::floor((x + kPi) * (1.0f / kTwoPi));
  return (x - turns * kTurnHigh) - turns * kTurnLow;
}

// atan2(y, x) within 2e-7 rad (the single-precision library function's own
// accuracy), branch-free so that a loop over bins vectorises: the octant
// reduction of Cody and Waite's single-precision arc tangent. NaN gives NaN;
// atan2(0, 0) gives 0.
inline float fastAtan2(float y, float x) {
  // Every operation runs for every bin, the octant only choosing operands:
  // a conditional arithmetic operation would keep the loop from vectorising.
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const float high = ax > ay ? ax : ay;
  const float low = ax > ay ? ay : ax;
  const float a = low / (high > 1e-37f ? high : 1e-37f);  // in [0, 1]
  const float upper = a > 0.41421356f ? 1.0f : 0.0f;    // beyond tan(pi / 8)
  const float t = (a - upper) / (upper * a + 1.0f);     // (a - 1) / (a + 1), or a
  const float z = t * t;
  float r = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
             3.33329491539e-1f) *
                z * t +
            t;
  r += upper * 0.78539816f;
  r = (ay > ax ? 1.57079633f : 0.0f) + (ay > ax ? -1.0f : 1.0f) * r;
  r = (x < 0.0f ? kPi : 0.0f) + (x < 0.0f ? -1.0f : 1.0f) * r;
  return std::copysign(r, y);
}

// sin p and cos p for a phase p within a few turns of 0, within 1e-7 (the
// library functions' own accuracy):
// quadrant reduction and the single-precision sine and cosine polynomials
// of the Cephes library, branch-free for a vectorising loop.
inline void fastSinCos(float p, float& sine, float& cosine) {
  // Quarter turns; a phase that is not a number (or absurd) counts as 0 so
  // the conversion below stays defined.
  const float bounded = std::fabs(p) < 1.0e6f ? p : 0.0f;
  const float scaled = bounded * 0.63661977f;
  const auto nearest = static_cast<int32_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
  const float quadrant = static_cast<float>(nearest);
  const float r = (bounded - quadrant * 1.5703125f) - quadrant * 4.8382679e-4f;
  const float z = r * r;
  const float s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
  const float c =
      ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z -
      0.5f * z + 1.0f;
  // Odd quadrants exchange the two; quadrants 1 and 2 negate the cosine,
  // 2 and 3 the sine.
  const int32_t q = nearest & 3;
  const float swappedCosine = (q & 1) != 0 ? s : c;
  const float swappedSine = (q & 1) != 0 ? c : s;
  cosine = q == 1 || q == 2 ? -swappedCosine : swappedCosine;
  sine = q >= 2 ? -swappedSine : swappedSine;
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

// The phase and magnitude of each of n bins; a bin that is not finite (or
// whose magnitude overflows) gets 0 for both. Reads the bins as the (real,
// imaginary) float pairs they are laid out as, so the loop vectorises.
inline void analyseBins(const std::complex<float>* spectrum, std::size_t n, float* phases,
                        float* magnitudes) {
  const float* parts = reinterpret_cast<const float*>(spectrum);
  for (std::size_t k = 0; k < n; ++k) phases[k] = fastAtan2(parts[2 * k + 1], parts[2 * k]);
  for (std::size_t k = 0; k < n; ++k) {
    const float m = magnitudeOf(spectrum[k]);
    const bool finite = m <= std::numeric_limits<float>::max();  // false for NaN too
    magnitudes[k] = finite ? m : 0.0f;
    phases[k] = finite ? phases[k] : 0.0f;
  }
}

// spectrum[k] = magnitudes[k] (cos phases[k], sin phases[k]) for n bins.
inline void synthesiseBins(const float* magnitudes, const float* phases, std::size_t n,
                           std::complex<float>* spectrum) {
  float* parts = reinterpret_cast<float*>(spectrum);
  for (std::size_t k = 0; k < n; ++k) {
    float sine, cosine;
    fastSinCos(phases[k], sine, cosine);
    parts[2 * k] = magnitudes[k] * cosine;
    parts[2 * k + 1] = magnitudes[k] * sine;
  }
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
