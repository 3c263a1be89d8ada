/*
 * Applies the mel bank to spectra, either as a matrix product over many frames or band by band for
 * a single one. The constructor records where each band's weights lie, and ApplyToRow sums over
 * just those bins.
 */
#include "kivo_engine/src/audio/mel_spectrum.h"

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

MelSpectrum::MelSpectrum(int sample_rate, int fft_len, int frame_shift, int window_len,
                         int pad_type, int window_type, int mel_dim, float fmin, float fmax,
                         int mel_bank_mode, bool norm, bool hz_domain, int filter_mode)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      mel_dim_(mel_dim),
      bank_(sample_rate, fft_len, mel_dim, fmin, fmax, mel_bank_mode, norm, hz_domain,
            filter_mode) {
  if (!bank_.valid()) return;
  const MatrixFloat& w = bank_.Weights();
  const int bins = static_cast<int>(w.NumRows());
  // Starting both at bins gives a band without weights an empty range, so its sum is 0.
  band_start_.assign(static_cast<size_t>(mel_dim), bins);
  band_end_.assign(static_cast<size_t>(mel_dim), bins);
  for (int m = 0; m < mel_dim; ++m) {
    int j = 0;
    while (j < bins && w.At(j, m) == 0.0f) ++j;
    // Weights 0, 0, 0.5, 1, 0.5, 0 give start 2 and end 5, the end being exclusive.
    band_start_[m] = j;
    if (j == bins) continue;
    while (j < bins && w.At(j, m) != 0.0f) ++j;
    band_end_[m] = j;
  }
}

bool MelSpectrum::Accepts(const MatrixFloat& spectra) const {
  if (!bank_.valid()) return false;
  // An empty matrix passes whatever its width, so no input is a result of no frames and not an
  // error.
  if (spectra.NumRows() == 0) return true;
  if (spectra.NumCols() != bank_.Weights().NumRows()) {
    KIVO_LOG(kLogError) << "MelSpectrum expects spectra of " << bank_.Weights().NumRows()
                        << " bins, got " << spectra.NumCols() << ".\n";
    return false;
  }
  return true;
}

void MelSpectrum::Compute(const MatrixFloat& spectra) {
  Reset();
  if (!Accepts(spectra)) {
    num_frames_ = 0;
    feature_dim_ = bank_.valid() ? mel_dim_ : 0;
    return;
  }
  num_frames_ = static_cast<int>(spectra.NumRows());
  feature_dim_ = mel_dim_;
  output_.Resize(num_frames_, mel_dim_);
  if (num_frames_ == 0) return;
  // Multiply takes its left operand transposed.
  output_.Multiply(spectra.Transpose(), bank_.Weights());
}

void MelSpectrum::ComputeFrame(const MatrixFloat& spectrum_row) {
  if (!Accepts(spectrum_row) || spectrum_row.NumRows() < 1) {
    output_.Release();
    return;
  }
  ZeroShape(output_, 1, mel_dim_);
  // ApplyToRow reads bins side by side, while the elements of a matrix row lie a stride apart,
  // hence this copy. Rows after the first are ignored.
  row_.resize(static_cast<size_t>(spectrum_row.NumCols()));
  for (int64_t b = 0; b < spectrum_row.NumCols(); ++b) {
    row_[static_cast<size_t>(b)] = spectrum_row.At(0, b);
  }
  ApplyToRow(row_.data(), output_.ColumnPtr(0), output_.Stride());
}

}  // namespace kivo
