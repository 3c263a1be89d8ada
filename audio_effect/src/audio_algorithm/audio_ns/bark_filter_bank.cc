/*
 * Works out, for each frequency bin, two neighbouring bands and the weights that share the bin
 * between them, then uses the same tables in both directions. toBands adds up weighted bins
 * without dividing by the total weight, while toBins interpolates between two band values, so one
 * does not undo the other. The tables are written only during construction.
 */
#include "audio_effect/src/audio_algorithm/audio_ns/bark_filter_bank.h"

#include <cassert>
#include <cmath>

float BarkFilterBank::bark(float frequency) {
  return 13.1f * std::atan(0.00074f * frequency) +
         2.24f * std::atan(1.85e-8f * frequency * frequency) + 0.0001f * frequency;
}

BarkFilterBank::BarkFilterBank(int band_count, int sample_rate, int bin_count, float bin_width)
    : leftBand_(bin_count, 0),
      rightBand_(bin_count, 0),
      leftWeight_(bin_count, 0.0f),
      rightWeight_(bin_count, 0.0f),
      bandCount_(band_count),
      binCount_(bin_count) {
  assert(band_count >= 2);
  const float max_bark = bark(static_cast<float>(sample_rate) / 2.0f);
  const float interval = max_bark / static_cast<float>(band_count - 1);
  for (int i = 0; i < bin_count; ++i) {
    const float b = bark(static_cast<float>(i) * bin_width);
    // Bins past the Nyquist frequency keep band 0 with zero weight.
    if (b > max_bark) break;
    int j = static_cast<int>(std::floor(b / interval));
    float v;
    // A bin at the very top of the scale would get j = band_count - 1 and a right band past the
    // end. It is moved to the last pair with its full weight on the right: with 48 bands, j = 47
    // becomes 46 and band 47 gets weight 1.
    if (j > band_count - 2) {
      j = band_count - 2;
      v = 1.0f;
    } else {
      v = (b - static_cast<float>(j) * interval) / interval;
    }
    leftBand_[i] = j;
    leftWeight_[i] = 1.0f - v;
    rightBand_[i] = j + 1;
    rightWeight_[i] = v;
  }
}

void BarkFilterBank::toBands(kivocore::span<const float> bins, kivocore::span<float> bands) const {
  assert(bins.size() >= static_cast<size_t>(binCount_));
  assert(bands.size() >= static_cast<size_t>(bandCount_));
  for (int j = 0; j < bandCount_; ++j) bands[j] = 0.0f;
  for (int i = 0; i < binCount_; ++i) {
    bands[leftBand_[i]] += leftWeight_[i] * bins[i];
    bands[rightBand_[i]] += rightWeight_[i] * bins[i];
  }
}

void BarkFilterBank::toBins(kivocore::span<const float> bands, kivocore::span<float> bins) const {
  assert(bins.size() >= static_cast<size_t>(binCount_));
  assert(bands.size() >= static_cast<size_t>(bandCount_));
  for (int i = 0; i < binCount_; ++i) {
    bins[i] = bands[leftBand_[i]] * leftWeight_[i] + bands[rightBand_[i]] * rightWeight_[i];
  }
}
