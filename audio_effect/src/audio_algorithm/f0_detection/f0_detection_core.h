// Produces the fundamental frequency of a monophonic voice every 20 ms, in
// Hz, with -1 for frames without a pitch: the F0 tracker (f0_tracker.h) at
// the input rate (16000, 22050, 24000, 32000, 44100 or 48000 Hz) on frames
// of about 50 ms, one frame per 20 ms hop, the first complete after
// config().frameSize samples at time 0. Pitches from 40 Hz up to about 1231
// Hz (16000 and 32000 Hz), 1225 Hz (22050, 44100) or 1200 Hz (24000, 48000)
// are reported; a higher one reads -1.
//
// The core lives behind a handle slot (an F0DetectionCore* that holds the
// core or null); the functions take the slot's address and answer
//   0  out holds at least one (time, f0) pair,
//   2  the input was empty, or completed no frame (out is empty; samples
//      that complete no frame wait for the next call),
//  -1  an empty slot (at creation: an occupied one, or a rate the tracker
//      does not take).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_config.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_tracker.h"
#include "common_util/span.h"

class F0DetectionCore {
 public:
  // The tracker throws for a rate it does not take; f0_detection_create
  // stores no core then. config().frameSize is the input samples one frame
  // spans.
  F0DetectionCore(int32_t sampleRate, float f0Min, float f0Max);
  F0DetectionCore(const F0DetectionCore&) = delete;
  F0DetectionCore& operator=(const F0DetectionCore&) = delete;

  // Clears out, then appends one (time, f0) pair per completed frame.
  int16_t process(kivocore::span<const float> samples, std::vector<TimedValue>* out);
  // A fresh tracker: buffered samples and history dropped, times from 0.
  void reset();

  const F0DetectionConfig& config() const { return config_; }
  float f0Min() const { return f0Min_; }
  float f0Max() const { return f0Max_; }
  // Scratch for the callers that convert samples to float first.
  std::vector<float>& conversionBuffer() { return converted_; }

 private:
  std::unique_ptr<F0Tracker> tracker_;
  F0DetectionConfig config_;
  bool toHertz_ = true;
  // Reported by f0_detection_get_range only: the range limits nothing.
  float f0Min_;
  float f0Max_;
  std::vector<float> converted_;
};

int16_t f0_detection_create(F0DetectionCore** handle, int32_t sampleRate, float f0Min, float f0Max);
int16_t f0_detection_process(F0DetectionCore** handle, kivocore::span<const float> samples,
                             std::vector<TimedValue>* out);
// 16-bit samples count as s / 32767.
int16_t f0_detection_process(F0DetectionCore** handle, kivocore::span<const int16_t> samples,
                             std::vector<TimedValue>* out);
// Channel 0 of count frames of planar channels.
int16_t f0_detection_process(F0DetectionCore** handle, const float* const* channels, size_t count,
                             std::vector<TimedValue>* out);
int16_t f0_detection_reset(F0DetectionCore** handle);
int16_t f0_detection_destroy(F0DetectionCore** handle);
int16_t f0_detection_get_range(F0DetectionCore** handle, float* f0Min, float* f0Max);
