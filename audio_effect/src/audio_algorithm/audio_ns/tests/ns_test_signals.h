// Generated test signals and level measures shared by the noise suppressor's
// tests: white and pink noise, a voiced speech-like signal with a syllable
// rhythm, and helpers to mix them at a given SNR and measure what survives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace ns_test {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> WhiteNoise(size_t n, unsigned seed, float rms = 1.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

// Second-order Butterworth high-pass at cutoff Hz, in place.
inline void HighPass(std::vector<float>& x, double cutoff, int rate) {
  const double k = std::tan(kPi * cutoff / rate);
  const double q = 1.0 / std::sqrt(2.0);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
  const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& v : x) {
    const double in = v;
    const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = out;
    v = static_cast<float>(out);
  }
}

// 1/f noise over the audio band: Paul Kellet's refined filter of white noise,
// high-passed at 20 Hz (left alone, half its power would lie below 20 Hz),
// scaled to rms.
inline std::vector<float> PinkNoise(size_t n, unsigned seed, int rate, float rms = 1.0f) {
  const std::vector<float> w = WhiteNoise(n, seed);
  std::vector<float> x(n);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double white = w[i];
    b0 = 0.99886 * b0 + white * 0.0555179;
    b1 = 0.99332 * b1 + white * 0.0750759;
    b2 = 0.96900 * b2 + white * 0.1538520;
    b3 = 0.86650 * b3 + white * 0.3104856;
    b4 = 0.55000 * b4 + white * 0.5329522;
    b5 = -0.7616 * b5 - white * 0.0168980;
    x[i] = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362);
    b6 = white * 0.115926;
  }
  HighPass(x, 20.0, rate);
  double energy = 0;
  for (float v : x) energy += static_cast<double>(v) * v;
  const double scale = rms / std::sqrt(energy / static_cast<double>(n));
  for (float& v : x) v = static_cast<float>(v * scale);
  return x;
}

// A voiced, speech-like signal: a harmonic series on a gliding pitch, shaped
// by three formants that change from syllable to syllable, under a syllable
// envelope. Silence for the first leadIn seconds; then syllables of 180-320
// ms separated by pauses of 120-260 ms.
struct VoicedSpeech {
  std::vector<float> samples;
  std::vector<bool> active;  // sample i lies in speech
  std::vector<bool> silent;  // sample i lies in a pause without any speech
};

inline VoicedSpeech MakeVoicedSpeech(int rate, double seconds, double leadIn, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const size_t n = static_cast<size_t>(seconds * rate);
  VoicedSpeech out{std::vector<float>(n, 0.0f), std::vector<bool>(n, false),
                   std::vector<bool>(n, true)};
  const double maxHarmonicHz = std::min(5000.0, 0.45 * rate);
  size_t pos = static_cast<size_t>(leadIn * rate);
  double phase = 0.0;
  while (pos < n) {
    const size_t length = static_cast<size_t>((0.18 + 0.14 * uni(rng)) * rate);
    const size_t end = std::min(n, pos + length);
    const double f0a = 100.0 + 120.0 * uni(rng);
    const double f0b = f0a * (0.8 + 0.4 * uni(rng));
    const double formants[3] = {300 + 500 * uni(rng), 900 + 1400 * uni(rng), 2300 + 900 * uni(rng)};
    const double widths[3] = {90, 140, 200};
    const double gains[3] = {1.0, 0.6, 0.3};
    for (size_t i = pos; i < end; ++i) {
      const double t = static_cast<double>(i - pos) / static_cast<double>(end - pos);
      const double f0 = f0a + (f0b - f0a) * t;
      phase += 2.0 * kPi * f0 / rate;
      if (phase > 2.0 * kPi * 1000.0) phase -= 2.0 * kPi * 1000.0;
      double v = 0.0;
      for (int h = 1; h * f0 < maxHarmonicHz; ++h) {
        const double f = h * f0;
        double a = 0.05;
        for (int k = 0; k < 3; ++k) {
          const double d = (f - formants[k]) / widths[k];
          a += gains[k] / (1.0 + d * d);
        }
        v += a / std::sqrt(static_cast<double>(h)) * std::sin(h * phase);
      }
      // Raised-cosine attack and release of 40 ms, flat in between.
      const double edge = 0.04 * rate;
      const double fromStart = static_cast<double>(i - pos);
      const double toEnd = static_cast<double>(end - 1 - i);
      double env = 1.0;
      if (fromStart < edge) env = 0.5 - 0.5 * std::cos(kPi * fromStart / edge);
      if (toEnd < edge) env = std::min(env, 0.5 - 0.5 * std::cos(kPi * toEnd / edge));
      out.samples[i] = static_cast<float>(env * v);
      out.active[i] = true;
      out.silent[i] = false;
    }
    pos = end + static_cast<size_t>((0.12 + 0.14 * uni(rng)) * rate);
  }
  return out;
}

inline double Energy(const std::vector<float>& x, size_t begin, size_t end) {
  double e = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

inline double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Scales x to the given RMS over the samples where mask is set (all when
// the mask is empty).
inline void ScaleToRms(std::vector<float>& x, double rms, const std::vector<bool>& mask = {}) {
  double e = 0;
  size_t count = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (mask.empty() || mask[i]) {
      e += static_cast<double>(x[i]) * x[i];
      ++count;
    }
  }
  if (count == 0 || e == 0) return;
  const double scale = rms / std::sqrt(e / static_cast<double>(count));
  for (float& v : x) v = static_cast<float>(v * scale);
}

// The lag (0..maxLag) at which y best matches x over x[begin, begin + length),
// by normalised correlation.
inline int BestLag(const std::vector<float>& x, const std::vector<float>& y, int maxLag,
                   size_t begin = 0, size_t length = static_cast<size_t>(-1)) {
  int best = 0;
  double bestValue = -1e300;
  const size_t end = std::min(x.size(), length == static_cast<size_t>(-1) ? x.size() : begin + length);
  for (int lag = 0; lag <= maxLag; ++lag) {
    double xy = 0, yy = 0;
    for (size_t i = begin; i < end && i + lag < y.size(); ++i) {
      xy += static_cast<double>(x[i]) * y[i + lag];
      yy += static_cast<double>(y[i + lag]) * y[i + lag];
    }
    const double value = yy > 0 ? xy / std::sqrt(yy) : 0.0;
    if (value > bestValue) {
      bestValue = value;
      best = lag;
    }
  }
  return best;
}

// What a noise suppressor did to a speech-plus-noise mix, from its output y
// (lagging the input by lag samples) and the clean speech.
struct Reduction {
  double noiseDropDb;   // pauses: input level over output level
  double speechLossDb;  // speech stretches: level lost by the speech itself
};

// Noise drop over the pauses after settle samples, leaving out guard samples
// next to speech. Speech loss from the least-squares gain of the clean speech
// inside the output over the speech after settle: the residual noise does not
// correlate with the speech, so it does not count.
inline Reduction MeasureReduction(const std::vector<float>& input, const std::vector<float>& y,
                                  const VoicedSpeech& speech, int lag, size_t settle,
                                  size_t guard) {
  const std::vector<float>& s = speech.samples;
  const size_t n = std::min(input.size(), y.size() > static_cast<size_t>(lag) ? y.size() - lag : 0);
  // Pause samples at least guard samples away from anything that is not pause.
  std::vector<bool> quiet(n, false);
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    run = speech.silent[i] ? run + 1 : 0;
    if (run > 2 * guard) quiet[i - guard] = true;
  }
  double noiseIn = 0, noiseOut = 0, sy = 0, ss = 0;
  for (size_t i = settle; i < n; ++i) {
    const double out = y[i + lag];
    if (speech.active[i]) {
      sy += s[i] * out;
      ss += static_cast<double>(s[i]) * s[i];
    } else if (quiet[i]) {
      noiseIn += static_cast<double>(input[i]) * input[i];
      noiseOut += out * out;
    }
  }
  Reduction r;
  r.noiseDropDb = Db(noiseIn / std::max(noiseOut, 1e-30));
  const double beta = ss > 0 ? sy / ss : 0.0;
  r.speechLossDb = -20.0 * std::log10(std::max(beta, 1e-9));
  return r;
}

}  // namespace ns_test
