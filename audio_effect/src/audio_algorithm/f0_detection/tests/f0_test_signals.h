// Material with a known F0 for the F0 tests: phase-accumulated tones and
// harmonic series, a speech-like voice (many harmonics through three
// formants, an intonation contour, pauses) with its F0 per sample, and
// white noise at a set level.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace f0_test {

// A sum of harmonics of an exact, steady F0: amplitudes[k] is harmonic k + 1
// (0 leaves it out).
inline std::vector<float> Harmonics(double hz, int rate, size_t n,
                                    const std::vector<double>& amplitudes) {
  std::vector<float> x(n, 0.0f);
  double phase = 0.0;
  const double step = 2.0 * M_PI * hz / rate;
  for (size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (size_t k = 0; k < amplitudes.size(); ++k) sum += amplitudes[k] * std::sin((k + 1) * phase);
    x[i] = static_cast<float>(sum);
    phase = std::fmod(phase + step, 2.0 * M_PI);
  }
  return x;
}

inline std::vector<float> Tone(double hz, int rate, size_t n, double amplitude = 0.5) {
  return Harmonics(hz, rate, n, {amplitude});
}

// An intonation contour: F0 = base x 2^(semitones sin(2 pi rate t) / 12).
struct Contour {
  double baseHz;
  double semitones;
  double rateHz;
};

// A voice of voicedSeconds-long vowels with pauseSeconds of silence between
// them (5 ms fades at each edge), its F0 following the contour through the
// pauses too; f0 gets the F0 of every sample, 0 in the pauses. Harmonics up
// to the 59th, falling 6 dB an octave, through formants at 700, 1220 and
// 2600 Hz; those near the Nyquist frequency fade out.
template <typename HzAt>
std::vector<float> VoiceAlong(HzAt hzAt, int rate, double seconds, std::vector<double>* f0,
                              double voicedSeconds, double pauseSeconds);

inline std::vector<float> SpeechLike(const Contour& contour, int rate, double seconds,
                                     std::vector<double>* f0, double voicedSeconds = 0.6,
                                     double pauseSeconds = 0.15) {
  return VoiceAlong(
      [&contour](double t) {
        return contour.baseHz *
               std::pow(2.0, contour.semitones * std::sin(2.0 * M_PI * contour.rateHz * t) / 12.0);
      },
      rate, seconds, f0, voicedSeconds, pauseSeconds);
}

// A soprano's line: notes (MIDI numbers) of noteSeconds each, sung legato
// with a vibrato of +-vibratoCents at vibratoHz, through the voice above.
inline std::vector<float> SungLine(const std::vector<double>& notes, double noteSeconds,
                                   double vibratoCents, double vibratoHz, int rate,
                                   std::vector<double>* f0) {
  const double seconds = noteSeconds * static_cast<double>(notes.size());
  return VoiceAlong(
      [&](double t) {
        const size_t k = std::min(notes.size() - 1, static_cast<size_t>(t / noteSeconds));
        const double cents = vibratoCents * std::sin(2.0 * M_PI * vibratoHz * t);
        return 440.0 * std::pow(2.0, (notes[k] - 69.0 + cents / 100.0) / 12.0);
      },
      rate, seconds, f0, seconds, 0.0);
}

// The voice of SpeechLike along any F0 (hzAt: seconds to Hz).
template <typename HzAt>
std::vector<float> VoiceAlong(HzAt hzAt, int rate, double seconds, std::vector<double>* f0,
                              double voicedSeconds, double pauseSeconds) {
  constexpr int kHarmonics = 59;
  constexpr double kFormants[3] = {700.0, 1220.0, 2600.0};
  constexpr double kBandwidths[3] = {80.0, 90.0, 120.0};
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<float> x(n, 0.0f);
  f0->assign(n, 0.0);
  const double cycle = voicedSeconds + pauseSeconds;
  std::vector<double> gain(kHarmonics, 0.0);
  double phase = 0.0;
  double peak = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double hz = hzAt(t);
    if (i % 16 == 0) {
      for (int k = 0; k < kHarmonics; ++k) {
        const double f = (k + 1) * hz;
        double g = 1.0 / (k + 1);
        for (int r = 0; r < 3; ++r) {
          const double f2 = kFormants[r] * kFormants[r];
          g *= f2 / std::hypot(f2 - f * f, kBandwidths[r] * f);
        }
        const double nyquistShare = f / (0.5 * rate);
        g *= nyquistShare < 0.85 ? 1.0 : nyquistShare < 0.95 ? (0.95 - nyquistShare) / 0.1 : 0.0;
        gain[static_cast<size_t>(k)] = g;
      }
    }
    const double inCycle = pauseSeconds > 0.0 ? std::fmod(t, cycle) : std::min(t, seconds - t);
    const double edge = std::min(inCycle, voicedSeconds - inCycle);
    const double envelope = inCycle >= voicedSeconds ? 0.0 : std::min(1.0, edge / 0.005);
    if (inCycle < voicedSeconds) (*f0)[i] = hz;
    double sum = 0.0;
    const std::complex<double> rotor(std::cos(phase), std::sin(phase));
    std::complex<double> z = rotor;
    for (int k = 0; k < kHarmonics; ++k) {
      sum += gain[static_cast<size_t>(k)] * z.imag();
      z *= rotor;
    }
    x[i] = static_cast<float>(envelope * sum);
    peak = std::max(peak, std::fabs(envelope * sum));
    phase = std::fmod(phase + 2.0 * M_PI * hz / rate, 2.0 * M_PI);
  }
  for (float& v : x) v = static_cast<float>(v * 0.5 / peak);
  return x;
}

// Adds white noise at snrDb below the signal's mean power.
inline void AddNoise(std::vector<float>& x, double snrDb, uint32_t seed = 7) {
  double power = 0.0;
  for (float v : x) power += static_cast<double>(v) * v;
  power /= static_cast<double>(x.size());
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, std::sqrt(power / std::pow(10.0, snrDb / 10.0)));
  for (float& v : x) v = static_cast<float>(v + normal(random));
}

}  // namespace f0_test
