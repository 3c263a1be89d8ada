// Turns a block of planar or interleaved audio into a short series of points
// for a waveform overview: per point the mean or the peak of the magnitudes.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "common_util/span.h"

namespace ostrel {

class WaveformReducer {
 public:
  enum Flag : uint8_t {
    kTimeMean = 1,     // within a point: the mean, else the peak
    kChannelMean = 2,  // across channels: the mean, else the peak
    kNormalize = 8,    // scale the finished points to about 0 to 1
  };
  // The points, or an empty array with a negative status.
  using Result = std::pair<std::unique_ptr<float[]>, int32_t>;
  static constexpr int32_t kNoChannels = -1;
  static constexpr int32_t kNoData = -2;
  static constexpr int32_t kNotWholeFrames = -3;
  static constexpr int32_t kTooManyPoints = -4;

  WaveformReducer(uint64_t channels, uint8_t flags) : channels_(channels), flags_(flags) {}

  // One pointer per channel, each to `frames` samples; `points` must be below
  // the frame count.
  Result reducePlanar(kivocore::span<const float* const> channels, uint64_t frames,
                      uint64_t points) const;
  Result reduceInterleaved(kivocore::span<const float> samples, uint64_t points) const;

 private:
  const uint64_t channels_;
  const uint8_t flags_;
};

}  // namespace ostrel
