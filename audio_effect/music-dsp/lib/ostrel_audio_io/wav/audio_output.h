// The common face of audio file writers: format, frames written and an error
// state that every operation answers.
#pragma once

#include <cstdint>

#include "common_util/span.h"

class AudioOutput {
 public:
  static constexpr int32_t kTextBytes = 1024;

  AudioOutput() = default;
  virtual ~AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  virtual int32_t close() = 0;
  // Planar writes: channels[c] holds `frames` samples of channel c. A call
  // whose views cannot hold the frames (fewer pointers than channels, a null
  // pointer) does nothing and answers -1, leaving the error state alone.
  virtual int32_t writePlanar(kivocore::span<const double* const> channels, int32_t frames) = 0;
  virtual int32_t writePlanar(kivocore::span<const float* const> channels, int32_t frames) = 0;

  int32_t getErrorCode() const { return errorCode_; }
  const char* getErrorText() const { return errorText_; }

 protected:
  // Sets the code and formats the text with the code as its only argument.
  void setError(int32_t code, const char* format);
  void clearError();

  int32_t fileKind_ = -1;
  int32_t sampleRate_ = -1;
  int64_t numFrames_ = -1;
  int64_t position_ = -1;
  int32_t channels_ = -1;
  int32_t formatIndex_ = -1;
  int32_t bytesPerSample_ = -1;
  int32_t bitsPerSample_ = -1;
  int32_t errorCode_ = 2;
  char errorText_[kTextBytes] = {};
};
