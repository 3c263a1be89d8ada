// The common face of audio file readers: format, length, position and an error
// state that every operation answers.
#pragma once

#include <cstdint>

#include "common_util/span.h"

class AudioInput {
 public:
  static constexpr int32_t kTextBytes = 1024;

  AudioInput();
  virtual ~AudioInput() = default;
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  virtual int32_t close() = 0;
  // Planar reads: channels[c] receives `frames` samples of channel c. A call
  // whose views cannot take the frames (fewer pointers than channels, a null
  // pointer) does nothing and answers -1, leaving the error state alone.
  virtual int32_t readPlanar(kivocore::span<double* const> channels, int32_t frames) = 0;
  virtual int32_t readPlanar(kivocore::span<float* const> channels, int32_t frames) = 0;
  virtual int32_t seek(uint32_t frame) = 0;
  virtual int32_t clearError();
  // The reader's name for ids 1000 to 1999, else null.
  virtual const char* getInfoText(int32_t id) const;

  int32_t getSampleRate() const { return sampleRate_; }
  int64_t getNumFrames() const { return numFrames_; }
  int32_t getNumChannels() const { return channels_; }
  int32_t getFormatIndex() const { return formatIndex_; }
  int32_t getBytesPerFrame() const { return bytesPerSample_ * channels_; }
  int32_t getErrorCode() const { return errorCode_; }
  const char* getErrorText() const { return errorText_; }

 protected:
  // Sets the code and formats the text with the code as its only argument.
  void setError(int32_t code, const char* format);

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
  char name_[kTextBytes] = {};
};
