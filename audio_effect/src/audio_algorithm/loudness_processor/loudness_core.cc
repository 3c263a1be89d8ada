/*
 * Applies a gain to float audio and bends or limits what would pass full scale. The constructor
 * and setGainDb turn dB into a factor and run update(), which weighs it against the expected peak
 * and settles gain_, limiting_ and limiter_. Both process calls then read those settings and send
 * samples through shape(), or through the limiter and the soft clipper.
 */
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_core.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/loudness_processor/clip_curves.h"

LoudnessCore::LoudnessCore(int32_t sample_rate, int32_t channels, int32_t mode, float gain_db,
                           float contrast, float peak, float ceiling_db, float attack_time,
                           float release_time)
    : channels_(channels),
      sample_rate_(sample_rate),
      mode_(mode),
      gain_(std::pow(10.0f, gain_db / 20.0f)),
      contrast_(loudness_curves::contrastAmount(contrast)),
      peak_(peak),
      ceiling_(std::pow(10.0f, ceiling_db / 20.0f)),
      attack_time_(attack_time),
      release_time_(release_time) {
  update();
}

void LoudnessCore::setGainDb(float gain_db) {
  // Worked out afresh from dB, so a gain that update() lowered earlier does not carry over.
  gain_ = std::pow(10.0f, gain_db / 20.0f);
  update();
}

void LoudnessCore::update() {
  // Judged from the stated peak, not from the audio: 6 dB is a factor of 1.995, so peak 0.8 gives
  // 1.596 and limits, while peak 0.5 gives 0.998 and does not.
  limiting_ = gain_ * peak_ > 1.0f;
  if (mode_ == kContrast) {
    limiting_ = false;
  } else if (mode_ == kLowerGain) {
    if (limiting_) {
      // The product above 1 implies a nonzero peak_, so this does not divide by zero.
      gain_ = 1.0f / peak_;
      limiting_ = false;
    }
  } else if (mode_ == kLimit) {
    // Runs whether or not limiting_ is set, so processing can use limiter_ without a null check.
    if (limiter_) {
      limiter_->setMaxGain(gain_);
    } else {
      limiter_ = std::make_unique<LimiterCore>(sample_rate_, channels_, gain_, ceiling_,
                                               attack_time_, release_time_);
    }
  }
  if (limiting_ && !peak_meter_) peak_meter_ = std::make_unique<PeakMeter>(channels_);
}

float LoudnessCore::shape(float x) const {
  if (limiting_) {
    switch (mode_) {
      case kSoftClip:
        return loudness_curves::softClip(x * gain_);
      case kClamp:
        return loudness_curves::clampUnit(x * gain_);
      default:
        // A mode without a limiting curve passes the value on, so the output
        // never keeps what it held before.
        return x;
    }
  }
  if (mode_ == kContrast) return loudness_curves::contrastShape(x * gain_, contrast_);
  return x * gain_;
}

void LoudnessCore::processInterleaved(kivocore::span<const float> input,
                                      kivocore::span<float> output) {
  if (channels_ <= 0) return;
  // Rounds down to whole frames: 5 values in 2 channels give 4.
  const size_t count =
      std::min(input.size(), output.size()) / static_cast<size_t>(channels_) * channels_;
  if (limiting_ && mode_ == kLimit) {
    limiter_->processInterleaved(input.first(count), output.first(count));
    // The limiter was handed the gain, so it is not multiplied in again here.
    for (size_t i = 0; i < count; ++i) output[i] = loudness_curves::softClip(output[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) output[i] = shape(input[i]);
}

void LoudnessCore::processPlanar(kivocore::span<const float* const> input,
                                 kivocore::span<float* const> output, size_t frames) {
  if (channels_ <= 0) return;
  const size_t channels = static_cast<size_t>(channels_);
  if (input.size() < channels || output.size() < channels) return;
  if (limiting_ && mode_ == kLimit) {
    limiter_->processPlanar(input, output, frames);
    for (size_t c = 0; c < channels; ++c) {
      for (size_t i = 0; i < frames; ++i) output[c][i] = loudness_curves::softClip(output[c][i]);
    }
    return;
  }
  for (size_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames; ++i) output[c][i] = shape(input[c][i]);
  }
}
