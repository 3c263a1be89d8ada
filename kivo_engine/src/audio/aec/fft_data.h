// One half spectrum of a real signal: the real and imaginary parts of its
// bins 0 .. n / 2.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kivo {

struct FftData {
  explicit FftData(size_t bins = 0) : re(bins, 0.f), im(bins, 0.f) {}

  void Clear() {
    std::fill(re.begin(), re.end(), 0.f);
    std::fill(im.begin(), im.end(), 0.f);
  }
  void CopyFrom(const FftData& other) {
    std::copy(other.re.begin(), other.re.end(), re.begin());
    std::copy(other.im.begin(), other.im.end(), im.begin());
  }
  // power[k] = re[k]^2 + im[k]^2.
  void Spectrum(std::vector<float>& power) const {
    for (size_t k = 0; k < re.size(); ++k) power[k] = re[k] * re[k] + im[k] * im[k];
  }

  std::vector<float> re;
  std::vector<float> im;
};

}  // namespace kivo
