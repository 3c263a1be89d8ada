// The common face of audio file readers: format, length, position and an error
// state that every operation answers.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_file_state.h"
#include "common_util/span.h"

class AudioInput : public AudioFileState {
 public:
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

 protected:
  char name_[kTextBytes] = {};
};
