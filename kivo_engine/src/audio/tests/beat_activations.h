// Generated beat and down-beat activations, as a beat network gives them, for
// the down-beat tracker's tests: a confident peak on every beat spread over
// the frames beside it, a noise floor, and beats a frame early or late now
// and then. At fast tempi the peaks hold frames whose two activations sum
// to 1 or more (a softmax whose no-beat class has rounded away).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo_test {

struct NoisyBeats {
  float bpm;
  int beats_per_bar;
  uint32_t seed;
};

// Uniform values in [0, 1) that are the same on every platform.
class PortableUniform {
 public:
  explicit PortableUniform(uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  float Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(state_ >> 40) / 16777216.0f;
  }

 private:
  uint64_t state_;
};

// (beat, down-beat) pairs for `frames` frames at 100 fps; `beats` gets the
// frame of every beat, the first a down-beat.
inline std::vector<float> NoisyBeatActivations(const NoisyBeats& c, size_t frames,
                                               std::vector<size_t>* beats) {
  PortableUniform rng(c.seed);
  std::vector<float> o(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    o[2 * f] = 0.02f + 0.08f * rng.Next();
    o[2 * f + 1] = 0.01f + 0.04f * rng.Next();
  }
  const double period = 6000.0 / c.bpm;
  for (int k = 0;; ++k) {
    const int jitter = rng.Next() < 0.3f ? (rng.Next() < 0.5f ? -1 : 1) : 0;
    const long f = std::lround(15 + k * period + jitter);
    if (f + 1 >= static_cast<long>(frames)) break;
    beats->push_back(static_cast<size_t>(f));
    const bool down = k % c.beats_per_bar == 0;
    const float peak = 0.8f + 0.3f * rng.Next();
    for (long g = f - 1; g <= f + 1; ++g) {
      const float level = (g == f ? 1.0f : 0.55f + 0.45f * rng.Next()) * peak;
      float& b = o[2 * static_cast<size_t>(g)];
      float& d = o[2 * static_cast<size_t>(g) + 1];
      if (down) {
        d = level * (0.6f + 0.3f * rng.Next());
        b = level - d + 0.1f * rng.Next();
      } else {
        b = level;
        d = std::max(d, 0.05f + 0.1f * rng.Next());
      }
    }
  }
  return o;
}

}  // namespace kivo_test
