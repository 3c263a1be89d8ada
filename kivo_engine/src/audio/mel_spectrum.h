/*
 * Declares the step from spectra to mel energies, with a checked matrix form, a checked
 * single-frame form and an unchecked kernel for callers with their own buffers.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_filter_bank.h"

namespace kivo {

// The bank is fixed at construction, and the band ranges are derived from it once, so they stay in
// step.
class MelSpectrum : public FeatureExtractor {
 public:
  MelSpectrum(int sample_rate, int fft_len, int frame_shift, int window_len, int pad_type,
              int window_type, int mel_dim, float fmin, float fmax, int mel_bank_mode, bool norm,
              bool hz_domain, int filter_mode = 0);
  ~MelSpectrum() override = default;

  void Compute(const MatrixFloat& spectra);
  void ComputeFrame(const MatrixFloat& spectrum_row);
  // Unchecked, for callers that already validated the bank and the row.
  void ApplyToRow(const float* spectrum_row, float* mel, int64_t stride) const {
    // Needs valid() to be true and as many bins as the bank has rows. The output stride is 1 for
    // adjacent values, or a matrix's stride to fill one of its rows.
    const MatrixFloat& w = bank_.Weights();
    for (int m = 0; m < mel_dim_; ++m) {
      const float* column = w.ColumnPtr(m);
      float sum = 0.0f;
      for (int b = band_start_[m]; b < band_end_[m]; ++b) sum += column[b] * spectrum_row[b];
      mel[m * stride] = sum;
    }
  }
  bool valid() const { return bank_.valid(); }

  const MatrixFloat& Output() const { return output_; }
  const MelFilterBank& bank() const { return bank_; }
  const std::vector<int>& BandStart() const { return band_start_; }
  const std::vector<int>& BandEnd() const { return band_end_; }

 private:
  bool Accepts(const MatrixFloat& spectra) const;

  const int mel_dim_;
  MelFilterBank bank_;
  std::vector<float> row_;
  std::vector<int> band_start_;
  std::vector<int> band_end_;
};

}  // namespace kivo
