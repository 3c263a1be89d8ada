/*
 * Cuts a block of audio into consecutive windows of frames and folds each window into one
 * magnitude. Within a window the channels of a frame are folded first, then the frames over time,
 * and optional normalization runs last over the finished points. Interleaved input is checked,
 * split into planar form unless it is mono, and handed to the planar path, so both entries share
 * the same windowing.
 */
#include "audio_effect/src/utils/waveform_reducer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

float Reduce(bool mean, float accumulator, float sample, uint64_t n) {
  return mean ? accumulator + (1.0f / static_cast<float>(n)) * std::fabs(sample)
              : std::max(accumulator, std::fabs(sample));
}

void Normalize(float* points, uint64_t count) {
  float smallest = FLT_MAX;
  float largest = 0.0f;
  for (uint64_t i = 0; i < count; ++i) {
    smallest = std::min(smallest, points[i]);
    largest = std::max(largest, points[i]);
  }
  // Half the smallest point is the floor, so a nonzero minimum stays above 0: points 0.2 and 0.8
  // give low 0.1 and range 0.7, and become about 0.14 and 1. If all points are 0 the range becomes
  // 1 and each ends at 0.01.
  const float low = smallest / 2;
  float range = largest - low;
  if (range <= 0) range = 1;
  for (uint64_t i = 0; i < count; ++i) {
    points[i] = (points[i] - low) / range;
    if (points[i] < FLT_EPSILON) points[i] += 0.01f;
  }
}

}  // namespace

WaveformReducer::Result WaveformReducer::reducePlanar(kivocore::span<const float* const> channels,
                                                      uint64_t frames, uint64_t points) const {
  if (points >= frames) return {nullptr, kTooManyPoints};
  if (channels_ == 0) return {nullptr, kNoChannels};
  if (channels.data() == nullptr || channels.size() < channels_) return {nullptr, kNoData};
  for (uint64_t c = 0; c < channels_; ++c) {
    if (channels[c] == nullptr) return {nullptr, kNoData};
  }
  const bool time_mean = (flags_ & kTimeMean) != 0;
  const bool channel_mean = (flags_ & kChannelMean) != 0;
  std::unique_ptr<float[]> out(new float[points]());
  // At least 1 because points is below frames, so no window is empty. 10 frames in 4 points give
  // 2.5 and the windows 0-2, 2-5, 5-7 and 7-10, ends excluded.
  const float frames_per_point = static_cast<float>(frames) / static_cast<float>(points);
  double position = 0.0;
  uint64_t index = 0;
  while (position < static_cast<double>(frames) && index < points) {
    const uint64_t begin = static_cast<uint64_t>(position);
    const uint64_t end = std::min(static_cast<uint64_t>(position + frames_per_point), frames);
    const uint64_t n = end - begin;
    float point = 0.0f;
    for (uint64_t f = begin; f < end; ++f) {
      float frame_value = channels[0][f];
      if (channels_ > 1) {
        frame_value = 0.0f;
        for (uint64_t c = 0; c < channels_; ++c) {
          // Magnitudes are folded, so 0.5 and -0.5 average to 0.5 instead of cancelling.
          frame_value = Reduce(channel_mean, frame_value, channels[c][f], channels_);
        }
      }
      point = Reduce(time_mean, point, frame_value, n);
    }
    out[index] = point;
    position += frames_per_point;
    ++index;
  }
  if ((flags_ & kNormalize) != 0) Normalize(out.get(), points);
  return {std::move(out), 0};
}

WaveformReducer::Result WaveformReducer::reduceInterleaved(kivocore::span<const float> samples,
                                                           uint64_t points) const {
  // Must precede the modulo, which would otherwise divide by zero.
  if (channels_ == 0) return {nullptr, kNoChannels};
  if (samples.size() % channels_ != 0) return {nullptr, kNotWholeFrames};
  if (samples.data() == nullptr) return {nullptr, kNoData};
  const uint64_t frames = samples.size() / channels_;
  if (channels_ == 1) {
    const float* only[] = {samples.data()};
    return reducePlanar(only, frames, points);
  }
  std::vector<std::vector<float>> planar(channels_, std::vector<float>(frames));
  for (uint64_t f = 0; f < frames; ++f) {
    for (uint64_t c = 0; c < channels_; ++c) planar[c][f] = samples[f * channels_ + c];
  }
  std::vector<const float*> pointers;
  for (const auto& channel : planar) pointers.push_back(channel.data());
  return reducePlanar(pointers, frames, points);
}

}  // namespace ostrel
