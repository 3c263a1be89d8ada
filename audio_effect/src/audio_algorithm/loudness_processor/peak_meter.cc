/*
 * Folds sample magnitudes into one running maximum that both layouts share and that no call
 * resets.
 */
#include "audio_effect/src/audio_algorithm/loudness_processor/peak_meter.h"

#include <algorithm>
#include <cmath>

float PeakMeter::processInterleaved(kivocore::span<const float> samples) {
  if (channels_ <= 0) return peak_;
  const size_t count = samples.size() / static_cast<size_t>(channels_) * channels_;
  // The argument order matters: std::max keeps its first argument when the comparison fails, so a
  // not-a-number sample leaves peak_ unchanged.
  for (size_t i = 0; i < count; ++i) peak_ = std::max(peak_, std::fabs(samples[i]));
  return peak_;
}

float PeakMeter::processPlanar(kivocore::span<const float* const> channels, size_t frames) {
  if (channels_ <= 0 || channels.size() < static_cast<size_t>(channels_)) return peak_;
  for (int32_t c = 0; c < channels_; ++c) {
    for (size_t i = 0; i < frames; ++i) peak_ = std::max(peak_, std::fabs(channels[c][i]));
  }
  return peak_;
}
