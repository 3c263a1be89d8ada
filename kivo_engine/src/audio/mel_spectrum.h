// Turns magnitude or power spectra into mel band energies. A whole recording
// is a single matrix product; streaming input comes a frame at a time, and to
// keep that cheap each band walks only the stretch of bins where its triangle
// is non-zero (found once, when the bank is built).
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_filter_bank.h"

namespace kivo {

class MelSpectrum : public FeatureExtractor {
 public:
  MelSpectrum(int sample_rate, int fft_len, int frame_shift, int window_len, int pad_type,
              int window_type, int mel_dim, float fmin, float fmax, int mel_bank_mode, bool norm,
              bool hz_domain, int filter_mode = 0);
  ~MelSpectrum() override = default;

  // Batch form: frames as rows, each fft_len / 2 + 1 bins wide, replaced by
  // frames x bands in Output(). Spectra of another width, or an unusable
  // bank, log an error and leave an empty result rather than a wrong one.
  void Compute(const MatrixFloat& spectra);
  // Streaming form: one spectrum row in, one row of band energies out.
  // Unlike Compute it does not reset the extractor, so what the last batch
  // call recorded about its result is kept.
  void ComputeFrame(const MatrixFloat& spectrum_row);
  // The streaming loop on a bare array of fft_len / 2 + 1 values, band m
  // stored at mel[m * stride]. Unchecked on purpose: its callers (the mel
  // and MFCC extractors, on rows they sized themselves) already hold a valid
  // bank, and it runs once per frame on the audio path.
  void ApplyToRow(const float* spectrum_row, float* mel, int64_t stride) const {
    const MatrixFloat& w = bank_.Weights();
    for (int m = 0; m < mel_dim_; ++m) {
      const float* column = w.ColumnPtr(m);
      float sum = 0.0f;
      for (int b = band_start_[m]; b < band_end_[m]; ++b) sum += column[b] * spectrum_row[b];
      mel[m * stride] = sum;
    }
  }
  bool valid() const { return bank_.valid(); }

  // The last result, without a copy.
  const MatrixFloat& Output() const { return output_; }
  const MelFilterBank& bank() const { return bank_; }
  const std::vector<int>& BandStart() const { return band_start_; }
  const std::vector<int>& BandEnd() const { return band_end_; }

 private:
  bool Accepts(const MatrixFloat& spectra) const;

  const int mel_dim_;
  MelFilterBank bank_;
  std::vector<float> row_;  // ComputeFrame copies its input row here
  std::vector<int> band_start_;
  std::vector<int> band_end_;
};

}  // namespace kivo
