/*
 * Delays a signal by a fractional number of samples in a ring buffer, with feedback. process
 * writes at writeIndex, reads at readPosition and moves both on by one, so the distance set by
 * setDelay holds without being recomputed. readAtDelay instead reads at a delay given per call and
 * changes nothing.
 */
#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// Runs within the initialiser list, so a negative capacity throws before it can be converted to a
// huge buffer size.
std::int32_t checkedCapacity(std::int32_t capacity) {
  if (capacity < 1) {
    throw std::invalid_argument(
        "InterpolatingFeedbackAudioDelayLine needs a capacity of at least 1 sample, not " +
        std::to_string(capacity));
  }
  return capacity;
}

}  // namespace

InterpolatingFeedbackAudioDelayLine::InterpolatingFeedbackAudioDelayLine()
    : capacity(kDefaultCapacity),
      buffer(static_cast<std::size_t>(capacity), 0.0f),
      lastIndex(capacity - 1),
      readPosition(static_cast<double>(capacity - 1)) {}

InterpolatingFeedbackAudioDelayLine::InterpolatingFeedbackAudioDelayLine(double delaySamples)
    : InterpolatingFeedbackAudioDelayLine(delaySamples, kDefaultCapacity) {}

InterpolatingFeedbackAudioDelayLine::InterpolatingFeedbackAudioDelayLine(double delaySamples,
                                                                         std::int32_t capacity_)
    : capacity(checkedCapacity(capacity_)),
      buffer(static_cast<std::size_t>(capacity), 0.0f),
      lastIndex(capacity - 1),
      readPosition(static_cast<double>(capacity - 1)) {
  setDelay(delaySamples);
}

void InterpolatingFeedbackAudioDelayLine::setDelay(double delaySamples) {
  if (std::isnan(delaySamples)) delaySamples = 0.0;
  // The oldest stored sample is capacity - 1 samples back; reading further
  // would interpolate towards, or land on, the slot just written.
  const double delay = clampValue(delaySamples, 0.0, static_cast<double>(lastIndex));
  // Steps back from the write slot and wraps. With capacity 8, writeIndex 2 and a delay of 3.5 the
  // position is -1.5, then 6.5, halfway between slots 6 and 7.
  readPosition = static_cast<double>(writeIndex) - delay;
  if (readPosition < 0.0) readPosition += capacity;
  // A tiny negative position rounds up to the capacity when it is added.
  if (readPosition >= capacity) readPosition = 0.0;
}

void InterpolatingFeedbackAudioDelayLine::setFeedback(float f) {
  feedback = std::isnan(f) ? 0.0f : clampValue(f, 0.0f, 1.0f);
}

// Only the stored samples go; the delay, feedback and both positions stay.
void InterpolatingFeedbackAudioDelayLine::clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }

float InterpolatingFeedbackAudioDelayLine::readAt(double position) const {
  const auto i0 = static_cast<std::int32_t>(std::floor(position));
  // The neighbour of the last slot is slot 0. The position must already lie in [0, capacity).
  const std::int32_t i1 = i0 < lastIndex ? i0 + 1 : i0 - lastIndex;
  const double t = position - i0;
  return lerp(buffer[static_cast<std::size_t>(i0)], buffer[static_cast<std::size_t>(i1)], t);
}

float InterpolatingFeedbackAudioDelayLine::process(float x) {
  const auto w = static_cast<std::size_t>(writeIndex);
  // The input is stored before the read so that a delay below one sample can reach it. The
  // feedback is added afterwards, since it depends on the value read.
  buffer[w] = x;
  const float y = readAt(readPosition);
  buffer[w] += y * feedback;
  writeIndex = writeIndex < lastIndex ? writeIndex + 1 : writeIndex - lastIndex;
  // Keeps the fraction across the wrap: with capacity 8, 7.5 becomes 0.5.
  readPosition = readPosition < lastIndex ? readPosition + 1.0 : readPosition - lastIndex;
  return y;
}

// Reads ahead of the write: x stands for the sample at delay 0 and the newest stored one for delay
// 1. A delay of 0.25 therefore mixes three quarters of x with one quarter of the newest sample.
// Negative and NaN delays count as 0.
float InterpolatingFeedbackAudioDelayLine::readAtDelay(float x, double delaySamples) const {
  if (!(delaySamples >= 0.0)) delaySamples = 0.0;
  if (delaySamples < 1.0) {
    const auto newest = static_cast<std::size_t>((writeIndex + capacity - 1) % capacity);
    return lerp(x, buffer[newest], delaySamples);
  }
  // Beyond capacity - 1 the interpolation would reach the slot being written.
  const double delay = std::fmin(delaySamples, static_cast<double>(lastIndex));
  double position = static_cast<double>(writeIndex) - delay;
  if (position < 0.0) position += capacity;
  if (position >= capacity) position = 0.0;
  return readAt(position);
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
