// Finds the moments where notes and percussive events begin. The input is
// brought to 16 kHz and cut into 512-sample frames every 256 samples (16 ms);
// each frame's detection value is taken relative to a running mean of 15
// frames, smoothed over 5 frames and peak-picked against the threshold.
// Each onset is reported as (time in seconds, strength), at the centre of the
// first frame of strong change that the smoothed peak holds; a peak within
// 0.1 s of the previous one is dropped.
//
// The core lives behind a handle slot (an OnsetDetectionCore* that holds the
// core or null); the functions take the slot's address and answer
//   0  peak picking ran (out may still be empty),
//   1  the input was absorbed without peak picking,
//   2  the input was empty,
//  -1  an empty slot (an occupied one at creation, a rate the converter
//      cannot take), or a failed conversion (the block is lost).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection.h"
#include "common_util/span.h"

class OnsetDetectionCore {
 public:
  static constexpr size_t kFrame = 512;
  static constexpr size_t kHop = 256;

  OnsetDetectionCore(int32_t sampleRate, float threshold);
  OnsetDetectionCore(const OnsetDetectionCore&) = delete;
  OnsetDetectionCore& operator=(const OnsetDetectionCore&) = delete;

  // Clears out, then appends the onsets found.
  int16_t process(kivocore::span<const float> samples, std::vector<TimedValue>* out);
  // As process, writing the onset times only.
  int16_t processTimes(kivocore::span<const float> samples, std::vector<float>* times);

  int32_t sampleRate() const { return sampleRate_; }
  float threshold() const { return threshold_; }
  // Scratch for the callers that convert samples to float first.
  std::vector<float>& conversionBuffer() { return converted_; }

 private:
  // Takes samples at 16 kHz; true when peaks were picked (a value was due).
  bool absorb(kivocore::span<const float> converted, std::vector<TimedValue>* out);
  void pickPeaks(std::vector<TimedValue>* out);
  float onsetFrameTime() const;

  float lastOnsetTime_ = -1.0f;
  float frameTime_ = 0.0f;
  size_t smoothIndex_ = 0;
  std::array<float, 5> smoothRing_{};
  std::array<float, 5> smoothTimes_{};  // the centre time of each entry's frame
  size_t meanIndex_ = 0;
  std::array<float, 15> meanRing_{};
  std::vector<float> pending_;  // 16 kHz samples short of a whole hop
  // Smoothed values awaiting peak picking, each stamped with the time of the
  // onset its average holds.
  std::vector<TimedValue> history_;
  const int32_t sampleRate_;
  const float threshold_;
  OnsetDetection analyser_;
  AnalysisRateConverter converter_;
  std::vector<float> converted_;
  std::vector<TimedValue> onsets_;  // processTimes' pairs
};

int16_t onset_detection_create(OnsetDetectionCore** handle, int32_t sampleRate, float threshold);
int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const float> samples,
                                std::vector<TimedValue>* out);
int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const double> samples,
                                std::vector<TimedValue>* out);
// 16-bit samples count as s / 32767.
int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const int16_t> samples,
                                std::vector<TimedValue>* out);
int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const float> samples,
                                      std::vector<float>* times);
int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const double> samples,
                                      std::vector<float>* times);
int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const int16_t> samples,
                                      std::vector<float>* times);
// Replaces the core by a fresh one of the same rate and threshold.
int16_t onset_detection_reset(OnsetDetectionCore** handle);
int16_t onset_detection_destroy(OnsetDetectionCore** handle);
