/*
 * Reduces spectrograms, one row per frame, to weighted sums over frequency bands. The constructor
 * builds a filter bank for the frame size and notes where each band's weights are non-zero; Apply
 * then uses that bank, or a filter matrix passed by the caller.
 */
#include "kivo_engine/src/audio/log_filterbank_front_end.h"

#include <cstring>

namespace kivo {
namespace {

constexpr int kBankSampleRate = 44100;
constexpr float kFmin = 30.0f;
constexpr float kFmax = 17000.0f;
constexpr float kFref = 440.0f;

// m becomes rows x cols of zeros, in the storage it has when the shape is
// already that one.
void ZeroShape(MatrixFloat& m, int rows, int cols) {
  if (m.NumRows() == rows && m.NumCols() == cols && m.Data() != nullptr) {
    std::memset(m.Data(), 0, static_cast<size_t>(m.SizeInBytes()));
  } else {
    m.Resize(rows, cols);
  }
}

}  // namespace

LogFilterbankFrontEnd::LogFilterbankFrontEnd(int frame_size)
    : frame_size_(frame_size), num_bins_(frame_size > 0 ? frame_size / 2 : -1) {
  // Without a bank, Apply still works with filters passed by the caller and answers false when it
  // gets none.
  if (frame_size <= 0) return;
  bank_ = std::make_unique<LogFilterbank>(kBankSampleRate, frame_size, BandsPerOctave(frame_size),
                                          kFmin, kFmax, kFref, true);
  bank_->Build();
  const MatrixFloat& w = bank_->Filters();
  const int rows = static_cast<int>(w.NumRows());
  for (int b = 0; b < bank_->NumBands(); ++b) {
    const float* column = w.ColumnPtr(b);
    // Trims the zero weights at both ends, leaving the half-open range [first, end). A triangle
    // over bins 10, 12 and 15 has weight 0 on row 10, so its range is 11 to 15 and Apply visits
    // four rows.
    int first = 0;
    while (first < rows && column[first] == 0.0f) ++first;
    int end = rows;
    while (end > first && column[end - 1] == 0.0f) --end;
    band_first_.push_back(first);
    band_end_.push_back(end);
  }
}

LogFilterbankFrontEnd::~LogFilterbankFrontEnd() = default;

int LogFilterbankFrontEnd::BandsPerOctave(int frame_size) {
  if (frame_size == 2048) return 6;
  if (frame_size == 4096) return 12;
  return 3;
}

// An empty `filters` selects the bank built here. A released output can go with either answer, so
// callers must check the return value to tell a failure from a bank without bands.
bool LogFilterbankFrontEnd::Apply(const MatrixFloat& spectrogram, const MatrixFloat& filters,
                                  MatrixFloat& output) const {
  const bool own = filters.NumRows() == 0 || filters.NumCols() == 0;
  if (own && bank_ == nullptr) {
    output.Release();
    return false;
  }
  if (own && bank_->NumBands() == 0) {
    // A frame too short for a band: frames of no values.
    output.Release();
    return true;
  }
  const MatrixFloat& w = own ? bank_->Filters() : filters;
  const int64_t frames = spectrogram.NumRows();
  const int64_t bins = w.NumRows();
  const int64_t bands = w.NumCols();
  // The column count matters only when there are frames; an empty spectrogram gives an output of 0
  // rows.
  if (frames > 0 && spectrogram.NumCols() != bins) {
    output.Release();
    return false;
  }
  // output is cleared before the spectrogram is read, so it must not be the same matrix as either
  // input.
  ZeroShape(output, static_cast<int>(frames), static_cast<int>(bands));
  if (frames == 0) return true;
  // Column-major: each band's column gathers weighted bin columns, frames
  // innermost.
  for (int64_t b = 0; b < bands; ++b) {
    const float* weights = w.ColumnPtr(b);
    // The stored ranges describe only the bank built here, so a caller's filters are scanned over
    // all their rows.
    const int64_t first = own ? band_first_[static_cast<size_t>(b)] : 0;
    const int64_t end = own ? band_end_[static_cast<size_t>(b)] : bins;
    float* out = output.ColumnPtr(b);
    for (int64_t k = first; k < end; ++k) {
      const float weight = weights[k];
      // Skipping a zero weight also keeps an infinite or not-a-number bin out of bands that give
      // it no weight.
      if (weight == 0.0f) continue;
      const float* in = spectrogram.ColumnPtr(k);
      for (int64_t f = 0; f < frames; ++f) out[f] += weight * in[f];
    }
  }
  return true;
}

}  // namespace kivo
