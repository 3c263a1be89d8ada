/*
 * Builds band-limited wavetables from harmonic sums and reads them back with interpolation.
 * buildWavetableSet() splits a frequency range into bands, each with as many harmonics as fit
 * below highestHz at its upper edge; findWavetableItem() then picks the band for a pitch and
 * readTable() samples it by phase in cycles.
 */
#include "music_dsp/dsp/waveform_generation.h"

#include <cmath>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;

// Gives 8 for 5, and 1 for zero or negative input. Stopping at 2^30 keeps the shift from
// overflowing int.
int nextPowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

}  // namespace

std::string waveformTypeToString(WaveformType type) {
  switch (type) {
    case WaveformType::Sine:
      return "Sine";
    case WaveformType::Sawtooth:
      return "Sawtooth";
    case WaveformType::Triangle:
      return "Triangle";
    case WaveformType::PWM:
      return "PWM";
    default:
      return "Noise";
  }
}

// Matching is case-sensitive, and unknown text becomes Noise, mirroring the default of
// waveformTypeToString().
WaveformType waveformTypeFromString(const std::string& text) {
  if (text == "Sine") return WaveformType::Sine;
  if (text == "Sawtooth") return WaveformType::Sawtooth;
  if (text == "Triangle") return WaveformType::Triangle;
  if (text == "PWM") return WaveformType::PWM;
  return WaveformType::Noise;
}

namespace DSP {

WaveformGenerator createWaveformGenerator(WaveformType type, int numHarmonics) {
  switch (type) {
    case WaveformType::Sine:
      return [](float x) { return std::sin(x); };
    case WaveformType::Sawtooth:
      return [numHarmonics](float x) {
        double sum = 0.0;
        for (int k = 1; k <= numHarmonics; ++k) {
          // The terms alternate in sign, which puts zero at phase 0 and the jump at pi. The full
          // series equals x / pi between -pi and pi.
          sum += -(1.0 / kPi) * std::pow(-1.0, k) * std::sin(k * static_cast<double>(x)) / k;
        }
        return static_cast<float>(2.0 * sum);
      };
    case WaveformType::Triangle:
      return [numHarmonics](float x) {
        double sum = 0.0;
        // Uses odd harmonics only, with alternating signs and 1 / k^2 weights: +1, -1/9, +1/25 for
        // k = 1, 3, 5.
        for (int k = 1; k <= numHarmonics; k += 2) {
          sum += 0.8105694 * std::pow(-1.0, (k - 1) / 2) * std::sin(k * static_cast<double>(x)) /
                 (static_cast<double>(k) * k);
        }
        return static_cast<float>(sum);
      };
    default:
      throw std::runtime_error("Unknown WaveformType in createWaveformGenerator");
  }
}

std::vector<float> generateWaveform(int length, const WaveformGenerator& generator) {
  if (length <= 0) {
    throw std::runtime_error("Cannot generate waveform of length " + std::to_string(length));
  }
  std::vector<float> table(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    // Phase 2 * pi itself is left out because it equals entry 0, so the table loops without a
    // repeated sample.
    const float phase = static_cast<float>(i) / static_cast<float>(length) * kTwoPi;
    table[static_cast<std::size_t>(i)] = generator(phase);
  }
  return table;
}

WavetableSet buildWavetableSet(WaveformType type, float lowestHz, float highestHz,
                               float bandsPerOctave) {
  WavetableSet set;
  // Written as negations so that NaN limits also give an empty set.
  if (!(highestHz > lowestHz) || !(lowestHz > 0.0f)) return set;
  if (type == WaveformType::Sine) {
    const int length = nextPowerOfTwoAtLeast(static_cast<int>(2.0f * highestHz / lowestHz));
    set.push_back({generateWaveform(length, createWaveformGenerator(type, 1)), highestHz});
    return set;
  }
  // Refuses PWM and Noise before any table is made.
  createWaveformGenerator(type, 1);
  const float step = std::pow(2.0f, 1.0f / bandsPerOctave);
  // A bandsPerOctave of zero gives an infinite step and a negative one a step below 1; neither can
  // advance the bands, so the set stays empty.
  if (!(step > 1.0f) || !std::isfinite(step)) return set;
  auto nextEdge = [&](float f) { return std::fmin(f * step, highestHz); };
  float lo = lowestHz;
  float hi = nextEdge(lowestHz);
  // The lowest band has the most harmonics, so its length serves every band. From 20 to 20000 Hz
  // at one band per octave, hi is 40 and 1000 rounds up to 1024 samples for 500 harmonics.
  const int length = nextPowerOfTwoAtLeast(static_cast<int>(2.0f * highestHz / hi));
  while (highestHz > lo) {
    const int harmonics = static_cast<int>(std::floor(highestHz / hi));
    set.push_back({generateWaveform(length, createWaveformGenerator(type, harmonics)), hi});
    lo = hi;
    hi = nextEdge(lo);
  }
  return set;
}

// Relies on bands being stored in ascending order. A frequency on an edge takes the next band; one
// above the last edge, or NaN, takes the last. The pointer is into set, which must outlive it
// unchanged.
const WavetableItem* findWavetableItem(const WavetableSet& set, float frequency) {
  if (set.empty()) return nullptr;
  for (const auto& item : set) {
    if (item.upperFrequency > frequency) return &item;
  }
  return &set.back();
}

float highestWavetableFrequency(const WavetableSet& set) {
  return set.empty() ? 0.0f : set.back().upperFrequency;
}

float readTable(const std::vector<float>& table, double phase) {
  const auto n = static_cast<std::int64_t>(table.size());
  if (n == 0) return 0.0f;
  if (!std::isfinite(phase)) return table[0];
  // Subtracting the floor wraps negative phases too: -0.25 reads at 0.75.
  const double x = (phase - std::floor(phase)) * static_cast<double>(n);
  std::int64_t i = static_cast<std::int64_t>(x);
  const double t = x - static_cast<double>(i);
  // A tiny negative phase can round to exactly 1 after wrapping, which would index one past the
  // end.
  if (i >= n) i = 0;
  const std::int64_t j = i + 1 == n ? 0 : i + 1;
  const float a = table[static_cast<std::size_t>(i)];
  const float b = table[static_cast<std::size_t>(j)];
  return static_cast<float>(a + t * (b - a));
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
