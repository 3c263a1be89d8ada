// What audio file readers and writers both keep: the format fields and an
// error state of a code and a text.
#pragma once

#include <cstdint>

class AudioFileState {
 public:
  static constexpr int32_t kTextBytes = 1024;

  int32_t getErrorCode() const { return errorCode_; }
  const char* getErrorText() const { return errorText_; }

 protected:
  AudioFileState() = default;
  ~AudioFileState() = default;
  AudioFileState(const AudioFileState&) = delete;
  AudioFileState& operator=(const AudioFileState&) = delete;

  // Sets the code and formats the text with the code as its only argument.
  void setError(int32_t code, const char* format);
  // Code 0 and an empty text.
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
