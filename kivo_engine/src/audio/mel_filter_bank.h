// Triangular mel filters over the bins of a real FFT: a (fft_len / 2 + 1) x
// mel_dim weight matrix, with a choice of mel scale, of the domain in which
// the triangles are linear, of triangle shape and of area normalisation.
#pragma once

#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

// Mel scales: 1 HTK base-10, 2 natural-log form, any other value Slaney.
float HzToMel(float hz, int mel_bank_mode);
float MelToHz(float mel, int mel_bank_mode);

class MelFilterBank {
 public:
  // fmax below 1e-6 is taken relative to half the sample rate (0 means
  // Nyquist). filter_mode 1: symmetric triangles (both half-widths the
  // left one). Settings with no bank (sample_rate not positive, fft_len not
  // even in 2 .. 2^20, mel_dim outside 1 .. 4096) log an ERROR and leave
  // the weights empty (valid() false). Edges that coincide give zero
  // weights rather than undefined ones.
  MelFilterBank(int sample_rate, int fft_len, int mel_dim, float fmin, float fmax,
                int mel_bank_mode, bool norm, bool hz_domain, int filter_mode = 0);

  MelFilterBank(const MelFilterBank&) = delete;
  MelFilterBank& operator=(const MelFilterBank&) = delete;

  bool valid() const { return weights_.NumRows() != 0; }
  float HzToMel(float hz) const { return kivo::HzToMel(hz, mel_bank_mode_); }
  float MelToHz(float mel) const { return kivo::MelToHz(mel, mel_bank_mode_); }

  // Bins x bands.
  const MatrixFloat& Weights() const { return weights_; }
  MatrixFloat GetWeights() const { return weights_.Clone(); }
  int MelDim() const { return mel_dim_; }
  float Fmax() const { return fmax_; }

 private:
  void Build();

  const int mel_bank_mode_;
  const bool hz_domain_;
  const bool norm_;
  const int mel_dim_;
  const float fmin_;
  float fmax_;
  const int sample_rate_;
  const int fft_len_;
  MatrixFloat weights_;
  const int filter_mode_;
};

}  // namespace kivo
