// Measured properties of test signals: frequency of a tone, level in dB, and
// the tone generator the time-scaler tests share.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kivotest {

inline std::vector<float> Sine(double frequency, double rate, size_t length, float amplitude) {
  std::vector<float> x(length);
  for (size_t i = 0; i < length; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate));
  }
  return x;
}

// From the rising zero crossings (interpolated) of x[first, last).
inline double ToneFrequency(const std::vector<float>& x, size_t first, size_t last, double rate) {
  double first_crossing = -1.0, last_crossing = -1.0;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
      if (crossings == 0) first_crossing = t;
      last_crossing = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * rate / (last_crossing - first_crossing);
}

// RMS level of x[first, last) in dB relative to full scale.
inline double LevelDb(const std::vector<float>& x, size_t first, size_t last) {
  double sum = 0.0;
  for (size_t i = first; i < last; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(last - first) + 1e-30);
}

}  // namespace kivotest
