/*
 * Builds triangular filters in two stages: LogFrequencyBins lists centre frequencies, then Build
 * snaps them to FFT bins and draws one triangle over every three neighbouring bins. The
 * constructor only stores the settings, so the matrix has no bands until Build has run.
 */
#include "kivo_engine/src/audio/log_filterbank.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kivo {

LogFilterbank::LogFilterbank(int sample_rate, int frame_size, int bands_per_octave, float fmin,
                             float fmax, float fref, bool norm_filters)
    : bands_per_octave_(bands_per_octave), fmin_(fmin), fmax_(fmax), fref_(fref),
      sample_rate_(sample_rate), frame_size_(frame_size), norm_filters_(norm_filters) {}

std::vector<float> LogFilterbank::LogFrequencyBins(int bands_per_octave, float fmin, float fmax,
                                                   float fref) {
  std::vector<float> centres;
  // The negated comparisons also refuse not-a-number settings, and positive frequencies keep log2
  // finite.
  if (bands_per_octave <= 0 || !(fmin > 0.0f) || !(fref > 0.0f) || !(fmax > fmin)) {
    return centres;
  }
  const double bpo = bands_per_octave;
  // The range is rounded outwards and the strict test below trims it. With 12 bands, fmin 30 and
  // fref 440, left is -47; that centre, about 29.1, is dropped and the next, about 30.9, is kept.
  const int left = static_cast<int>(std::floor(std::log2(fmin / fref) * bpo));
  const int right = static_cast<int>(std::ceil(std::log2(fmax / fref) * bpo));
  for (int i = 0; i < right - left; ++i) {
    const float f = static_cast<float>(fref * std::pow(2.0, (i + left) / bpo));
    if (f > fmin && f < fmax) centres.push_back(f);
  }
  return centres;
}

void LogFilterbank::Build() {
  num_rows_ = frame_size_ > 0 ? frame_size_ / 2 + 1 : 0;
  num_bands_ = 0;
  filters_.Release();
  const int n = frame_size_ / 2;
  if (n < 2 || sample_rate_ <= 0) {
    filters_.Resize(num_rows_, 0);
    return;
  }
  // The Nyquist bin takes no part.
  std::vector<float> freq(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    freq[static_cast<size_t>(i)] =
        static_cast<float>(static_cast<double>(i) * sample_rate_ / frame_size_);
  }
  // Each centre on its nearest bin (a tie goes up), runs of one bin merged.
  std::vector<int> bins;
  for (const float f : LogFrequencyBins(bands_per_octave_, fmin_, fmax_, fref_)) {
    // With bins 21.5 Hz apart, 30.9 Hz first finds bin 2 (43.1 Hz), then moves down to bin 1,
    // which is nearer. The clamp to 1 keeps idx - 1 valid.
    const auto above = std::upper_bound(freq.begin(), freq.end(), f);
    int idx = above == freq.end() ? n - 1 : static_cast<int>(above - freq.begin());
    if (idx < 1) idx = 1;
    if (f - freq[static_cast<size_t>(idx - 1)] < freq[static_cast<size_t>(idx)] - f) --idx;
    // Centres ascend, so comparing with the last bin is enough to remove duplicates. The bins are
    // then strictly increasing, and neither slope below divides by zero.
    if (bins.empty() || bins.back() != idx) bins.push_back(idx);
  }
  num_bands_ = bins.size() >= 3 ? static_cast<int>(bins.size()) - 2 : 0;
  filters_.Resize(num_rows_, num_bands_);
  for (int j = 0; j < num_bands_; ++j) {
    const int start = bins[static_cast<size_t>(j)];
    const int centre = bins[static_cast<size_t>(j) + 1];
    const int stop = bins[static_cast<size_t>(j) + 2];
    float* column = filters_.ColumnPtr(j);
    // Bins 10, 12 and 15 give the weights 0, 0.5, 1, 2/3 and 1/3 on rows 10 to 14. Their sum is
    // 2.5, so the normalised peak is 0.4.
    for (int k = 0; k < centre - start; ++k) {
      column[start + k] = static_cast<float>(k) / static_cast<float>(centre - start);
    }
    for (int k = 0; k < stop - centre; ++k) {
      column[centre + k] = 1.0f - static_cast<float>(k) / static_cast<float>(stop - centre);
    }
    if (!norm_filters_) continue;
    float sum = 0.0f;
    for (int k = start; k < stop; ++k) sum += column[k];
    for (int k = start; k < stop; ++k) column[k] /= sum;
  }
}

}  // namespace kivo
