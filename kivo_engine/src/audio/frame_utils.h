// Per-frame preprocessing of speech front ends: the power-of-two round-up
// of window lengths, Gaussian dither from the C library generator, and
// in-place pre-emphasis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Whole-matrix routines over row-major float matrices (rows = frames).

// Quantises a rows x cols matrix to one byte per value with a per-column
// piecewise-linear code (the column's minimum, quartiles and maximum as 16-bit
// header values) and expands it back into out, same layout. false (one ERROR
// line, out untouched) for no rows or no columns.
bool CompressRoundTrip(const float* in, float* out, int rows, int cols);

struct OnlineCmvnOptions {
  int32_t cmn_window = 600;         // frames of the sliding window
  int32_t speaker_frames = 600;     // not used
  int32_t global_frames = 200;      // cap on frames borrowed from the global statistics
  bool normalize_mean = true;       // not used: the mean is always removed
  bool normalize_variance = false;  // squares are accumulated; nothing is scaled by them
  int32_t modulus = 20;             // caching period in frames
  int32_t ring_buffer_size = 20;    // slots of the recent-statistics ring
  std::string skip_dims;            // not used
};

// Feature dimensions the statistics records hold.
constexpr int kCmvnMaxDim = 40;

struct OnlineCmvn {
  // Sliding-window mean normalisation of num_frames x dim features in place:
  // each frame loses the mean of the last cmn_window frames up to it, made
  // up, while fewer frames are at hand, with up to global_frames frames of
  // the global statistics (row 0: sums with the frame count at index dim;
  // row 1: sums of squares; at least 41 values each). The statistics come
  // from the features as given, never from normalised ones. false (one
  // ERROR line, features untouched) for dim outside 1..40, a modulus or ring
  // below 1, no frames, or global rows shorter than 41 values.
  static bool Apply(OnlineCmvnOptions options, std::vector<std::vector<double>> global_stats,
                    float* features, int num_frames, int dim);
};

struct DeltaOptions {
  int32_t order = 2;
  int32_t window = 2;
};

// Delta features: out row r holds order + 1 blocks of dim values, block i
// the i-th regression of the input rows around r (edge rows repeated).
// Added to what out holds: zero it first. false (one ERROR line, out
// untouched) for a window below 1, a negative order, or no frames or
// dimensions.
bool ComputeDeltas(const DeltaOptions& options, int num_frames, int dim, const float* in,
                   float* out);

}  // namespace kivo
