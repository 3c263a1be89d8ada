// One real FFT frame at a time: windowed samples in, bins out as real and
// imaginary parts or magnitudes, and the inverse with weighted overlap-add
// normalisation. Sizes must be even; another size is refused (valid() is
// false and every transform answers false without touching its outputs).
#pragma once

#include <memory>
#include <vector>

#include "kivo_engine/src/matrix/matrix_float.h"

struct kiss_fftr_state;

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
class FFTRadix4;
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar

namespace kivo {

class RealFft {
 public:
  // centre: a shorter input sits in the middle of the n points.
  RealFft(int n, bool centre);
  ~RealFft();

  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  bool valid() const { return forward_ != nullptr && inverse_ != nullptr; }
  int Size() const { return n_; }
  int NumBins() const { return n_ / 2 + 1; }

  // x[i] x window[i] at offset + i (i < count; count 0 means n; offset
  // (n - count) / 2 when centring, else 0), zeros elsewhere, transformed.
  // false (nothing done) for an invalid size or count outside 0 .. n.
  bool Forward(const float* x, const double* window, int count);

  // Bins i < min(n / 2 + 1, count, matrix columns) of the last Forward into
  // row `row` (count 0 means the real matrix's column count).
  void GetRealImag(MatrixFloat& real, MatrixFloat& imag, int row, int count) const;
  // sqrtf(re^2 + im^2) of the same bins.
  void GetMagnitude(MatrixFloat& magnitude, int row, int count) const;
  // The bins of the last Forward as n / 2 + 1 interleaved (re, im) pairs,
  // valid until the next transform.
  const float* Bins() const { return spectrum_.data(); }
  // out[k] = sqrtf(re^2 + im^2) of count interleaved bins, squared again
  // when squared is set (the power a magnitude spectrogram squares to),
  // four bins at a time where SSE2 is there (the same values).
  static void MagnitudesOfBins(const float* bins, int count, float* out, bool squared);

  // Row `row` of (a, b) — real and imaginary parts, or magnitudes and phases
  // when real_imag is false — transformed back (bins from num_bins on are 0)
  // and overlap-added into out[offset + i], i < count: each position gets
  // time x window[i] added, then is divided by window_sum[i] x n (set to 0
  // where |window_sum[i]| <= 1e-5). window and window_sum hold count values.
  bool Inverse(const MatrixFloat& a, const MatrixFloat& b, int num_bins, const double* window,
               const double* window_sum, int count, int row, float* out, bool real_imag);

  // The unnormalised inverse of magnitude x (cos phase, sin phase) for bins
  // below num_bins (0 above): n samples, valid until the next call; null
  // for an invalid size.
  const float* InversePolar(const float* magnitude, const float* phase, int num_bins);

 private:
  const int n_;
  const bool centre_;
  kiss_fftr_state* forward_ = nullptr;
  kiss_fftr_state* inverse_ = nullptr;
  // Forward transforms of power-of-two sizes: the music-DSP radix-4
  // transform, several times kissfft's speed (kissfft serves the rest).
  std::unique_ptr<Quillmar::MusicDSP::DSP::FFTRadix4> radix4_;
  std::vector<float> spectrum_;  // n / 2 + 1 interleaved (re, im) pairs
  std::vector<float> time_;      // n samples
};

}  // namespace kivo
