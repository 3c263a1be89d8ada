// A bank of triangular filters over FFT bins whose centres lie a fixed
// number of bands per octave apart around a reference frequency, merged onto
// distinct bins: one row per FFT bin (the Nyquist row included, always 0),
// one column per band.
#pragma once

#include <vector>

#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

class LogFilterbank {
 public:
  // The bins are those of frame_size-point FFTs at sample_rate. With
  // norm_filters each filter sums to 1. Build fills the matrix.
  LogFilterbank(int sample_rate, int frame_size, int bands_per_octave, float fmin, float fmax,
                float fref, bool norm_filters);

  LogFilterbank(const LogFilterbank&) = delete;
  LogFilterbank& operator=(const LogFilterbank&) = delete;

  // Settings that leave fewer than three distinct bins (a frame of fewer
  // than 4 samples, no centre between fmin and fmax, a non-positive rate or
  // band count) give a bank of 0 bands.
  void Build();

  // A copy of the filter matrix in storage of its own.
  MatrixFloat GetFilterbank() const { return filters_.Clone(); }
  // The matrix itself, without a copy.
  const MatrixFloat& Filters() const { return filters_; }
  int NumRows() const { return num_rows_; }
  int NumBands() const { return num_bands_; }

  // The centre frequencies strictly between fmin and fmax, ascending.
  static std::vector<float> LogFrequencyBins(int bands_per_octave, float fmin, float fmax,
                                             float fref);

 private:
  const int bands_per_octave_;
  const float fmin_;
  const float fmax_;
  const float fref_;
  const int sample_rate_;
  const int frame_size_;
  const bool norm_filters_;
  MatrixFloat filters_;
  int num_rows_ = 0;
  int num_bands_ = 0;
};

}  // namespace kivo
