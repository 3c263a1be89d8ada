// Produces mel-frequency cepstral coefficients of a whole signal, one row
// per frame: power mel energies in decibels (the whole call's range cut to
// 80 dB) or, given Kaldi-style frame options, natural-log mel energies with
// cepstral liftering; a DCT-II over the bands, optionally orthonormal.
#pragma once

#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"

namespace kivo {

class MFCC : public FeatureExtractor {
 public:
  // fmax 0 means half the sample rate. With options, the frames are
  // preprocessed the Kaldi way and the mel bank is built for the spectrum's
  // own FFT size.
  MFCC(int sample_rate, int fft_len, int frame_shift, int window_len, int window_type, int pad_type,
       int mel_dim, int num_coefficients, bool dct_ortho, float fmin, float fmax, int mel_bank_mode,
       bool norm, const FrameOptions* options, bool hz_domain);
  ~MFCC() override = default;

  // Whether a signal can be analysed: a usable spectrum and mel bank, and
  // 1 <= num_coefficients <= mel_dim (and <= the bins in the Kaldi style).
  bool valid() const { return valid_; }
  // Output frames x num_coefficients; with settings that are not valid()
  // one ERROR line and no frames. The spectrum is taken kStretchFrames
  // frames at a time and not kept.
  void Process(const float* samples, int num_samples) override;
  static constexpr int kStretchFrames = 2048;

  bool kaldi_style() const { return kaldi_style_; }

 private:
  SpectrumProcessor spectrum_processor_;
  MelSpectrum mel_spectrum_;
  const int mel_dim_;
  const bool dct_ortho_;
  const bool kaldi_style_;
  bool valid_ = false;
  // cos_[n * K + k] = float(cos(k (n + 0.5) pi / N)) for the K kept
  // coefficients; scale_[k] the orthonormal factor (1 without), lifter_[k]
  // the Kaldi lifter (1 in the decibel style).
  std::vector<float> cos_;
  std::vector<double> scale_;
  std::vector<float> lifter_;
  std::vector<float> samples_;  // the input with non-finite samples silenced
  std::vector<float> log_mel_;  // frames x N, row-major
  std::vector<float> row_;      // one frame's powers
};

}  // namespace kivo
