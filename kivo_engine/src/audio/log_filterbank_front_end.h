// Log band energies of magnitude spectrograms: owns the logarithmic filter
// bank for one frame size (3, 6 or 12 bands per octave between 30 Hz and
// 17 kHz around 440 Hz, on the bins of 44.1 kHz FFTs) and applies it, or a
// filter matrix of the caller's, to frames of FFT bins.
#pragma once

#include <memory>
#include <vector>

#include "kivo_engine/src/audio/log_filterbank.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

class LogFilterbankFrontEnd {
 public:
  // 6 bands per octave for 2048, 12 for 4096, 3 for any other size; a
  // frame_size of 0 or less makes a front end without a bank, which applies
  // only the caller's matrices.
  explicit LogFilterbankFrontEnd(int frame_size);
  ~LogFilterbankFrontEnd();

  LogFilterbankFrontEnd(const LogFilterbankFrontEnd&) = delete;
  LogFilterbankFrontEnd& operator=(const LogFilterbankFrontEnd&) = delete;

  static int BandsPerOctave(int frame_size);

  // -1 without a bank.
  int NumBands() const { return bank_ ? bank_->NumBands() : -1; }
  // frame_size / 2, -1 without a bank.
  int NumBins() const { return num_bins_; }
  // A copy of the bank's matrix; empty without a bank.
  MatrixFloat GetFilterbank() const { return bank_ ? bank_->GetFilterbank() : MatrixFloat(); }

  // output = spectrogram x filters: frames x bins times bins x bands gives
  // frames x bands. An empty `filters` takes the front end's own bank. The
  // output keeps its storage when it already has that shape, so a stream of
  // equal calls allocates nothing after the first. false, with the output
  // emptied, when there is nothing to apply or the spectrogram's bins are
  // not the filter matrix's rows.
  bool Apply(const MatrixFloat& spectrogram, const MatrixFloat& filters,
             MatrixFloat& output) const;

 private:
  [[maybe_unused]] const int frame_size_;
  const int num_bins_;
  std::unique_ptr<LogFilterbank> bank_;
  // The non-zero rows [first, end) of each band of the own bank: the
  // product skips the rest.
  std::vector<int> band_first_;
  std::vector<int> band_end_;
};

}  // namespace kivo
