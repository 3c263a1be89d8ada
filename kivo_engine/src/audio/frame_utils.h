// Per-frame preprocessing of speech front ends: the power-of-two round-up
// of window lengths, Gaussian dither from the C library generator, and
// in-place pre-emphasis.
#pragma once

namespace kivo {

// The smallest power of two >= n; 0 for n <= 0 (a negative n logs an ERROR
// line) and for n above 2^30, which has no int answer.
int RoundUpToNearestPowerOfTwo(int n);

// (rand() + 1) / (RAND_MAX + 2), in (0, 1).
float RandUniform();
// One standard normal draw from two RandUniform draws (Box-Muller).
float RandGauss();

// Adds RandGauss() x dither to each sample (nothing when dither is 0) and
// returns the sum of the samples afterwards, accumulated in float. Draws
// from the process-wide generator on every call.
float Dither(float* samples, int n, float dither);

// x[i] -= coeff x x[i - 1] from the last sample down, then x[0] -= coeff x
// x[0]; nothing unless 0 < coeff <= 1.
void PreEmphasize(float* samples, int n, float coeff);

}  // namespace kivo
