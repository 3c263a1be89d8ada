// Produces, every 20 ms of input, a level from 0 to just under 1: the
// weighted mean energy of the latest 200 ms, capped at 0.2 and scaled to the
// unit range. The core analyses at 16 kHz and converts other input rates
// as one continuous stream.
//
// The core lives behind a handle slot (a VolumeDetectionCore* that holds the
// core or null); the functions take the slot's address and answer
//   0  at least one value was emitted into out,
//   1  the input was absorbed without a value being due,
//   2  the input was empty (out is cleared, nothing changes),
//  -1  an empty slot (an occupied one at creation, a rate the converter
//      cannot take), or a failed conversion (the block is lost).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "common_util/span.h"

class VolumeDetectionCore {
 public:
  static constexpr size_t kWindow = 3200;  // 200 ms at 16 kHz
  static constexpr size_t kHop = 320;      // 20 ms at 16 kHz

  explicit VolumeDetectionCore(int32_t sampleRate);
  VolumeDetectionCore(const VolumeDetectionCore&) = delete;
  VolumeDetectionCore& operator=(const VolumeDetectionCore&) = delete;

  // Clears out, then appends one (time, volume) pair per completed hop.
  int16_t process(kivocore::span<const float> samples, std::vector<TimedValue>* out);
  // Back to the state after construction.
  void reset();

  // Scratch for the callers that convert samples to float first.
  std::vector<float>& conversionBuffer() { return converted_; }

 private:
  // Takes samples at 16 kHz, appending a value per completed hop.
  void absorb(kivocore::span<const float> samples, std::vector<TimedValue>* out);
  void shiftIn(kivocore::span<const float> samples);
  void emit(std::vector<TimedValue>* out);

  std::array<float, kWindow> window_{};  // oldest first
  std::array<float, kWindow> weights_{};
  size_t pending_ = 0;     // samples since the last value
  size_t frameCount_ = 0;  // values since construction or reset
  AnalysisRateConverter converter_;
  std::vector<float> converted_;
};

int16_t volume_detection_create(VolumeDetectionCore** handle, int32_t sampleRate);
int16_t volume_detection_process(VolumeDetectionCore** handle, kivocore::span<const float> samples,
                                 std::vector<TimedValue>* out);
int16_t volume_detection_process(VolumeDetectionCore** handle, kivocore::span<const double> samples,
                                 std::vector<TimedValue>* out);
// 16-bit samples count as s / 32767.
int16_t volume_detection_process(VolumeDetectionCore** handle,
                                 kivocore::span<const int16_t> samples,
                                 std::vector<TimedValue>* out);
int16_t volume_detection_reset(VolumeDetectionCore** handle);
int16_t volume_detection_destroy(VolumeDetectionCore** handle);
