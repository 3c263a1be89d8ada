#include "kivo_engine/src/audio/frame_utils.h"

#include <cmath>
#include <cstdlib>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

namespace {

// The generator's seed record of one Dither call; the draw advances the
// process-wide sequence even when no noise is added.
struct RandomState {
  RandomState() : seed(std::rand() + 27437) {}
  int seed;
};

}  // namespace

int RoundUpToNearestPowerOfTwo(int n) {
  if (n < 0) KIVO_LOG(kLogError) << "Input number non-positive (" << n << ").\n";
  if (n <= 0 || n > (1 << 30)) return 0;
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

// Scaled by the generator's own range: a fixed 15-bit divisor would give
// values above 1 (and NaN noise) where RAND_MAX is 2^31 - 1.
float RandUniform() {
  return static_cast<float>((std::rand() + 1.0) / (static_cast<double>(RAND_MAX) + 2.0));
}

float RandGauss() {
  const float u1 = RandUniform();
  const float u2 = RandUniform();
  return std::sqrt(static_cast<float>(-2.0 * std::log(static_cast<double>(u1)))) *
         std::cos(static_cast<float>(6.283185307179586 * static_cast<double>(u2)));
}

float Dither(float* samples, int n, float dither) {
  const RandomState state;
  (void)state;
  float sum = 0.0f;
  if (dither != 0.0f) {
    for (int i = 0; i < n; ++i) {
      samples[i] += RandGauss() * dither;
      sum += samples[i];
    }
  } else {
    for (int i = 0; i < n; ++i) sum += samples[i];
  }
  return sum;
}

void PreEmphasize(float* samples, int n, float coeff) {
  if (!(coeff > 0.0f && coeff <= 1.0f) || n <= 0) return;
  for (int i = n - 1; i > 0; --i) samples[i] -= coeff * samples[i - 1];
  samples[0] -= coeff * samples[0];
}

}  // namespace kivo
