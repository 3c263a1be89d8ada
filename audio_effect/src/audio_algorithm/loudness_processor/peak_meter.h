// Keeps the largest sample magnitude seen so far over all channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_util/span.h"

class PeakMeter {
 public:
  explicit PeakMeter(int32_t channels) : channels_(channels) {}

  // Whole frames of interleaved samples; answers the running maximum.
  float processInterleaved(kivocore::span<const float> samples);
  // frames samples of each of the first channels() channels; the span must
  // hold that many pointers, otherwise nothing is read.
  float processPlanar(kivocore::span<const float* const> channels, size_t frames);

  float peak() const { return peak_; }
  int32_t channels() const { return channels_; }

 private:
  const int32_t channels_;
  float peak_ = 0.0f;
};
