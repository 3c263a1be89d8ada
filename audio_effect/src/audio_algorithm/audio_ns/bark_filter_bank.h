// Maps a spectrum of frequency bins onto bands equally spaced on the Bark scale
// and spreads band values back onto the bins. Each bin feeds two neighbouring
// bands with weights that sum to one.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

class BarkFilterBank {
 public:
  // band_count >= 2 bands over bin_count bins of bin_width Hz, the scale ending
  // at sample_rate / 2. Bins above sample_rate / 2 contribute to no band.
  BarkFilterBank(int band_count, int sample_rate, int bin_count, float bin_width);
  BarkFilterBank(const BarkFilterBank&) = delete;
  BarkFilterBank& operator=(const BarkFilterBank&) = delete;

  // bins: binCount() values; bands: bandCount() values out.
  void toBands(kivocore::span<const float> bins, kivocore::span<float> bands) const;
  // bands: bandCount() values; bins: binCount() values out.
  void toBins(kivocore::span<const float> bands, kivocore::span<float> bins) const;

  int bandCount() const { return bandCount_; }
  int binCount() const { return binCount_; }
  int leftBand(int bin) const { return leftBand_[bin]; }
  int rightBand(int bin) const { return rightBand_[bin]; }
  float leftWeight(int bin) const { return leftWeight_[bin]; }
  float rightWeight(int bin) const { return rightWeight_[bin]; }

  // bark(f) = 13.1 atan(0.00074 f) + 2.24 atan(1.85e-8 f^2) + 0.0001 f.
  static float bark(float frequency);

 private:
  std::vector<int32_t> leftBand_;
  std::vector<int32_t> rightBand_;
  std::vector<float> leftWeight_;
  std::vector<float> rightWeight_;
  const int bandCount_;
  const int binCount_;
};
