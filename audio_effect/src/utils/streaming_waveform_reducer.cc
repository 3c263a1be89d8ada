/*
 * Folds each frame into one running value and closes a point whenever the frame count reaches the
 * next boundary, wherever the blocks happen to be cut. The open value, the boundary and the count
 * of consumed frames carry over between calls of push, while closed points queue up until take
 * removes them.
 */
#include "audio_effect/src/utils/streaming_waveform_reducer.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

StreamingWaveformReducer::StreamingWaveformReducer(uint64_t channels, uint64_t frames,
                                                   float points, bool mean)
    : mean_(mean),
      channels_(channels),
      boundary_(static_cast<float>(frames) / points),
      framesPerPoint_(static_cast<float>(frames) / points) {}

int64_t StreamingWaveformReducer::push(kivocore::span<const float* const> channels,
                                       uint64_t frames) {
  if (channels.data() == nullptr || frames == 0) return kNoData;
  if (channels_ == 0) return kNoChannels;
  // Also refuses a step that is not finite (no points at all), whose boundary
  // could not be counted in frames.
  if (!(framesPerPoint_ >= 1.0f) || !(framesPerPoint_ < 1e18f)) return kTooManyPoints;
  if (channels.size() < channels_) return kNoData;
  // Checks the pointers before any frame is folded in, so a refused block leaves the state
  // untouched.
  for (uint64_t c = 0; c < channels_; ++c) {
    if (channels[c] == nullptr) return kNoData;
  }
  uint64_t frame = 0;
  for (;;) {
    // Rounding up gives each point whole frames: 10 frames over 4 points step by 2.5, so points
    // end at frames 3, 5, 8 and 10.
    const uint64_t end = static_cast<uint64_t>(std::ceil(boundary_));
    // Relative to this block; the comparison keeps the unsigned subtraction from wrapping.
    const uint64_t end_in_block = end > consumed_ ? end - consumed_ : 0;
    for (const uint64_t stop = std::min(end_in_block, frames); frame < stop; ++frame) {
      float magnitude = 0.0f;
      for (uint64_t c = 0; c < channels_; ++c) magnitude += std::fabs(channels[c][frame]);
      magnitude /= static_cast<float>(channels_);
      accumulator_ = mean_ ? accumulator_ + magnitude / framesPerPoint_
                           : std::max(accumulator_, magnitude);
    }
    if (end_in_block > frames) break;  // the open point goes on in the next block
    // Also reached when the point ends exactly with the block, so it counts in this call's result.
    points_.push_back(accumulator_);
    accumulator_ = 0.0f;
    boundary_ += framesPerPoint_;
  }
  consumed_ += frames;
  return static_cast<int64_t>(points_.size());
}

uint64_t StreamingWaveformReducer::take(kivocore::span<float> dest) {
  const size_t n = std::min(dest.size(), points_.size());
  std::copy(points_.begin(), points_.begin() + n, dest.begin());
  points_.erase(points_.begin(), points_.begin() + n);
  return n;
}

uint64_t StreamingWaveformReducer::finish() {
  // With a step of 2.5 and two points closed, the open point starts at frame 5: it is added once 6
  // frames are consumed, not at 5.
  const double open_start = std::ceil(boundary_ - framesPerPoint_);
  if (static_cast<double>(consumed_) >= open_start + 1) points_.push_back(accumulator_);
  return points_.size();
}

void StreamingWaveformReducer::reset() {
  points_.clear();
  accumulator_ = 0.0f;
  consumed_ = 0;
  boundary_ = framesPerPoint_;
}

}  // namespace ostrel
