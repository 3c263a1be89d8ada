// The loudness processor as a plain object on float arrays: a gain in dB kept
// from clipping by one of five modes, numbered one lower than the effect's:
// -1 contrast curve, 0 lower the gain, 1 soft clip, 2 limiter then soft clip,
// 3 clamp to full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_effect/src/audio_algorithm/limiter/limiter_core.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/peak_meter.h"
#include "common_util/span.h"

class LoudnessCore {
 public:
  static constexpr int32_t kContrast = -1;
  static constexpr int32_t kLowerGain = 0;
  static constexpr int32_t kSoftClip = 1;
  static constexpr int32_t kLimit = 2;
  static constexpr int32_t kClamp = 3;

  // peak is the input's expected peak amplitude; ceiling_db and the times (in
  // seconds) configure the limiter of mode 2.
  LoudnessCore(int32_t sample_rate, int32_t channels, int32_t mode, float gain_db, float contrast,
               float peak, float ceiling_db, float attack_time, float release_time);
  LoudnessCore(const LoudnessCore&) = delete;
  LoudnessCore& operator=(const LoudnessCore&) = delete;

  // Reconfigures for the new gain; the limiter of mode 2 takes it as its
  // largest gain and keeps its envelope.
  void setGainDb(float gain_db);

  // Whole frames of the common length of the two views; they may be the same
  // array.
  void processInterleaved(kivocore::span<const float> input, kivocore::span<float> output);
  // frames samples of each channel; both spans must hold channels() pointers,
  // otherwise nothing happens. Input and output may be the same arrays.
  void processPlanar(kivocore::span<const float* const> input, kivocore::span<float* const> output,
                     size_t frames);

  bool limiting() const { return limiting_; }
  float gain() const { return gain_; }
  int32_t channels() const { return channels_; }

 private:
  void update();
  // The per-value curve of every mode but the limiter's.
  float shape(float x) const;

  const int32_t channels_;
  const int32_t sample_rate_;
  const int32_t mode_;
  bool limiting_ = false;
  float gain_;
  const float contrast_;
  const float peak_;
  const float ceiling_;
  const float attack_time_;
  const float release_time_;
  std::unique_ptr<LimiterCore> limiter_;
  // Made once the core limits; nothing reads it.
  std::unique_ptr<PeakMeter> peak_meter_;
};
