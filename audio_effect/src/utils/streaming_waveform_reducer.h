// Turns a stream of planar audio blocks into waveform-overview points as the
// blocks arrive: per point the mean or the peak of the frames' magnitudes.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace ostrel {

class StreamingWaveformReducer {
 public:
  static constexpr int64_t kNoChannels = -1;
  static constexpr int64_t kNoData = -2;
  static constexpr int64_t kTooManyPoints = -4;

  // A stream of `frames` frames reduced to `points` points: frames / points
  // frames per point, which push needs to be at least 1.
  StreamingWaveformReducer(uint64_t channels, uint64_t frames, float points, bool mean);

  // The number of finished points held, or a negative status.
  int64_t push(kivocore::span<const float* const> channels, uint64_t frames);
  // Moves up to dest.size() of the oldest points into dest; how many moved.
  uint64_t take(kivocore::span<float> dest);
  // Closes the open point when a frame has gone into it; call once, at the
  // end of the stream. The number of points held.
  uint64_t finish();
  void reset();

 private:
  std::vector<float> points_;
  const bool mean_;
  const uint64_t channels_;
  // Kept in double: in float a boundary millions of frames in would stop
  // advancing by a small step, and push would never leave its loop.
  double boundary_;
  uint64_t consumed_ = 0;
  const float framesPerPoint_;
  float accumulator_ = 0.0f;
};

}  // namespace ostrel
