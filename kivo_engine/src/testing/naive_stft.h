// A plain short-time Fourier transform for checking the streaming models:
// the head padding of a stream's first frame, a windowed DFT per frame and
// its inverse summed in double, and the weighted overlap-add that
// normalises by the squared windows of the frames covering each sample.
// Header-only; tests and benchmarks only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace kivo_test {

inline std::vector<double> PeriodicHann(int n) {
  std::vector<double> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  return w;
}

// The stream as the first frame sees it: `half` samples of head, then x.
// The head is zeros, or for pad_type 1 the mirror image of the samples
// after the first: position half - i holds x[i] for 1 <= i <= half and i <
// `gathered`, the samples that had arrived when the head was complete (the
// first block's length when that block held half or more). pad_type 2: x.
inline std::vector<float> PaddedStream(const std::vector<float>& x, int half, int pad_type,
                                       size_t gathered) {
  if (pad_type == 2) return x;
  std::vector<float> p(static_cast<size_t>(half), 0.0f);
  if (pad_type == 1) {
    for (int i = 1; i <= half && static_cast<size_t>(i) < std::min(gathered, x.size()); ++i) {
      p[static_cast<size_t>(half - i)] = x[static_cast<size_t>(i)];
    }
  }
  p.insert(p.end(), x.begin(), x.end());
  return p;
}

// Bins 0 .. n/2 of the DFT of frame[i] x w[i].
struct NaiveSpectrum {
  std::vector<double> re;
  std::vector<double> im;

  double Magnitude(size_t b) const { return std::sqrt(re[b] * re[b] + im[b] * im[b]); }
  double Phase(size_t b) const { return std::atan2(im[b], re[b]); }
};

inline NaiveSpectrum NaiveDft(const float* frame, const std::vector<double>& w) {
  const size_t n = w.size();
  NaiveSpectrum s;
  s.re.assign(n / 2 + 1, 0.0);
  s.im.assign(n / 2 + 1, 0.0);
  for (size_t b = 0; b <= n / 2; ++b) {
    for (size_t i = 0; i < n; ++i) {
      const double angle = -2 * M_PI * static_cast<double>(b * i % n) / n;
      s.re[b] += w[i] * frame[i] * std::cos(angle);
      s.im[b] += w[i] * frame[i] * std::sin(angle);
    }
  }
  return s;
}

// n real samples from bins 0 .. n/2 (the imaginary parts of the first and
// last bin are not used, as a real inverse FFT takes them).
inline std::vector<double> NaiveInverseDft(const NaiveSpectrum& s, size_t n) {
  std::vector<double> y(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    double sum = s.re[0] + s.re[n / 2] * ((i % 2) != 0 ? -1.0 : 1.0);
    for (size_t b = 1; b < n / 2; ++b) {
      const double angle = 2 * M_PI * static_cast<double>(b * i % n) / n;
      sum += 2 * (s.re[b] * std::cos(angle) - s.im[b] * std::sin(angle));
    }
    y[i] = sum / static_cast<double>(n);
  }
  return y;
}

// Frames t = 0, 1, ... every hop samples, each windowed again and summed;
// a sample's value is the sum over the squared windows of its frames (0
// where they add up to 1e-5 or less).
class NaiveOverlapAdd {
 public:
  NaiveOverlapAdd(std::vector<double> window, size_t hop) : w_(std::move(window)), hop_(hop) {}

  void Add(size_t t, const std::vector<double>& frame) {
    const size_t at = t * hop_;
    if (sum_.size() < at + w_.size()) {
      sum_.resize(at + w_.size(), 0.0);
      weight_.resize(at + w_.size(), 0.0);
    }
    for (size_t i = 0; i < w_.size(); ++i) {
      sum_[at + i] += w_[i] * frame[i];
      weight_[at + i] += w_[i] * w_[i];
    }
  }
  double At(size_t position) const {
    return weight_[position] > 1e-5 ? sum_[position] / weight_[position] : 0.0;
  }

 private:
  std::vector<double> w_;
  size_t hop_;
  std::vector<double> sum_;
  std::vector<double> weight_;
};

}  // namespace kivo_test
