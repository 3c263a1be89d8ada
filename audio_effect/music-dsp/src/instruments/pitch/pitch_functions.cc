/*
 * Stateless helpers for the pitch code: halving the sample rate, level measures, conversion
 * between lag, frequency and MIDI note, and the beta distribution that turns trough depths into
 * probabilities.
 */
#include "music_dsp/instruments/pitch/pitch_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

namespace {

const float kLnSemitone = std::log(std::pow(2.0f, 1.0f / 12.0f));
const float kLn440 = std::log(440.0f);
constexpr float kTiny = 1e-30f;
constexpr int kMaxTerms = 201;

}  // namespace

void decimateByTwo(kivocore::span<const float> frame, kivocore::span<float> out) {
  const size_t n = frame.size();
  size_t written = 0;
  // Each output needs three inputs, so the last slot may lack one and is zeroed below: 8 samples
  // give 3 values and a zero.
  for (size_t i = 0; i + 2 < n && written < out.size(); i += 2) {
    out[written++] = 0.25f * frame[i] + 0.5f * frame[i + 1] + 0.25f * frame[i + 2];
  }
  std::fill(out.begin() + written, out.end(), 0.0f);
}

float computeRms(kivocore::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float rmsWeight(float minRms, float rms) {
  if (minRms <= rms) return 1.0f;
  // Reaches 1 exactly at minRms, so there is no jump, and falls to about 0.0099 at silence rather
  // than to 0.
  return (rms + 0.01f * minRms) / (1.01f * minRms);
}

float frequencyToMidiNote(float hz) { return 69.0f + (std::log(hz) - kLn440) / kLnSemitone; }

float lagToMidiNote(float lag, float sampleRate) { return frequencyToMidiNote(sampleRate / lag); }

float midiNoteToFrequency(float note) {
  return std::exp(kLnSemitone * note - 69.0f * kLnSemitone + kLn440);
}

float incompleteBeta(float a, float b, float x) {
  if (!(x >= 0.0f && x <= 1.0f)) return std::numeric_limits<float>::quiet_NaN();
  // The fraction converges fast only below the distribution's mean; above
  // it the symmetry I_x(a, b) = 1 - I_{1-x}(b, a) applies.
  if (x > (a + 1.0f) / (a + b + 2.0f)) return 1.0f - incompleteBeta(b, a, 1.0f - x);
  const float lnBeta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  const float front = std::exp(a * std::log(x) + b * std::log(1.0f - x) - lnBeta) / a;
  // Lentz's method for the continued fraction. The first term is 1, so f starts one too high, and
  // the return takes that 1 off again.
  float f = 1.0f;
  float c = 1.0f;
  float d = 0.0f;
  for (int i = 0; i < kMaxTerms; ++i) {
    const int m = i / 2;
    const float fm = static_cast<float>(m);
    float term;
    if (i == 0) {
      term = 1.0f;
    } else if (i % 2 == 0) {
      term = fm * (b - fm) * x / ((a + 2.0f * fm - 1.0f) * (a + 2.0f * fm));
    } else {
      term = -(a + fm) * (a + b + fm) * x / ((a + 2.0f * fm) * (a + 2.0f * fm + 1.0f));
    }
    d = 1.0f + term * d;
    // Keeps the reciprocal below, and the division by c in the next round, away from zero.
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1.0f / d;
    c = 1.0f + term / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    const float cd = c * d;
    f *= cd;
    // Floats next to 1 are further from it than 1e-8, so this ends only when cd is exactly 1.
    // Otherwise the terms run out and the result is NaN.
    if (std::fabs(1.0f - cd) < 1e-8f) return front * (f - 1.0f);
  }
  return std::numeric_limits<float>::quiet_NaN();
}

// The first parameter is 1, so this equals 1 - (1 - x)^beta: x = 0.1 with beta 10 gives about
// 0.65. A fitted trough can dip below 0, hence the clamps.
float betaCdf(float x, int beta) {
  if (x <= 0.0f) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  return incompleteBeta(1.0f, static_cast<float>(beta), x);
}

float hannWindowValue(int i, int n) {
  constexpr float kTwoPi = 6.2831855f;
  return 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(n)));
}

int pitchClassOfNote(float note) {
  // Far beyond any note; keeps the integer conversion defined.
  if (!(std::fabs(note) < 1e6f)) return -1;
  const int rounded = static_cast<int>(note + 0.5f);
  // The C++ remainder keeps the sign of the dividend; adding 12 brings it back into range, so -3
  // becomes 9.
  return ((rounded % 12) + 12) % 12;
}

float maxOrNaN(const std::vector<float>& values) {
  if (values.empty()) return std::numeric_limits<float>::quiet_NaN();
  return *std::max_element(values.begin(), values.end());
}

float klDivergence(kivocore::span<const float> p, kivocore::span<const float> q) {
  const size_t n = std::min(p.size(), q.size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    // Small p entries, and NaN ones, add nothing, and the floor on q keeps the logarithm finite
    // where q is 0.
    if (p[i] >= 0.001f) sum += p[i] * std::log(p[i] / std::max(q[i], 0.001f));
  }
  return sum;
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
