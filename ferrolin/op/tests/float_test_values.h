// Test inputs for the kernels and convolution layers: reproducible uniform
// floats in [-1, 1), and a bit-for-bit comparison of float vectors.
#pragma once

#include <cstring>
#include <random>
#include <vector>

namespace ferrolin_test {

inline std::vector<float> RandomFloats(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

}  // namespace ferrolin_test
